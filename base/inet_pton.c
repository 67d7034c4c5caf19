/* inet_pton for AF_INET and AF_INET6, with the C library's rules: four
 * decimal parts without leading zeros; eight groups of up to four hex
 * digits, one "::" for a run of zero groups, and a dotted IPv4 address in
 * the last 32 bits. Returns 1, 0 for text that is no address, or -1 with
 * EAFNOSUPPORT for another family. */
#include <errno.h>
#include <stdint.h>
#include <sys/socket.h>

#include "base/libc.h"

static int Parse4(const char* s, uint8_t out[4]) {
  uint8_t tmp[4];
  int parts = 0;
  unsigned value = 0;
  int digits = 0;  /* of the current part */
  for (;; ++s) {
    if (*s >= '0' && *s <= '9') {
      if (digits > 0 && value == 0) return 0;  /* a leading zero */
      value = value * 10 + (unsigned)(*s - '0');
      if (value > 255) return 0;
      ++digits;
      continue;
    }
    if (digits == 0 || parts == 4) return 0;  /* an empty part, or a fifth */
    tmp[parts++] = (uint8_t)value;
    value = 0;
    digits = 0;
    if (*s == 0) break;
    if (*s != '.') return 0;
  }
  if (parts != 4) return 0;
  BASE(memcpy)(out, tmp, 4);
  return 1;
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int Parse6(const char* s, uint8_t out[16]) {
  uint8_t tmp[16] = {0};
  int at = 0;       /* bytes filled */
  int gap = -1;     /* where "::" stands, in bytes */
  if (*s == ':' && *++s != ':') return 0;  /* a lone leading colon */
  const char* group = s;
  unsigned value = 0;
  int digits = 0;
  for (;;) {
    char c = *s++;
    int h = HexValue(c);
    if (h >= 0) {
      if (++digits > 4) return 0;
      value = value << 4 | (unsigned)h;
      continue;
    }
    if (c == ':') {
      group = s;
      if (digits == 0) {
        if (gap >= 0) return 0;  /* a second "::" */
        gap = at;
        continue;
      }
      if (*s == 0) return 0;  /* a trailing single colon */
      if (at + 2 > 16) return 0;
      tmp[at++] = (uint8_t)(value >> 8);
      tmp[at++] = (uint8_t)value;
      value = 0;
      digits = 0;
      continue;
    }
    if (c == '.' && at + 4 <= 16) {
      /* The last 32 bits written as an IPv4 address, from the group on. */
      if (!Parse4(group, tmp + at)) return 0;
      at += 4;
      digits = 0;
      break;
    }
    if (c != 0) return 0;
    break;
  }
  if (digits > 0) {
    if (at + 2 > 16) return 0;
    tmp[at++] = (uint8_t)(value >> 8);
    tmp[at++] = (uint8_t)value;
  }
  if (gap >= 0) {
    if (at == 16) return 0;  /* "::" must stand for at least one group */
    int tail = at - gap;
    BASE(memmove)(tmp + 16 - tail, tmp + gap, (size_t)tail);
    BASE(memset)(tmp + gap, 0, (size_t)(16 - tail - gap));
    at = 16;
  }
  if (at != 16) return 0;
  BASE(memcpy)(out, tmp, 16);
  return 1;
}

int BASE(inet_pton)(int family, const char* text, void* out) {
  if (family == AF_INET) return Parse4(text, out);
  if (family == AF_INET6) return Parse6(text, out);
  errno = EAFNOSUPPORT;
  return -1;
}
