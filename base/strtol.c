/* strtol as the C library has it: leading white space, a sign, a 0x or 0
 * prefix by the base, ERANGE with LONG_MAX or LONG_MIN on overflow, EINVAL
 * for a base it has no digits for. */
#include <errno.h>
#include <limits.h>

#include "base/libc.h"

static int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

static int IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

long BASE(strtol)(const char* s, char** end, int base) {
  if (base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return 0;
  }
  const char* p = s;
  while (IsSpace(*p)) ++p;
  int negative = 0;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  const char* digits = p;
  /* The magnitude is gathered unsigned; LONG_MIN's is one more than LONG_MAX's. */
  unsigned long limit = negative ? (unsigned long)LONG_MAX + 1 : (unsigned long)LONG_MAX;
  unsigned long value = 0;
  int overflow = 0;
  for (; DigitValue(*p) < base; ++p) {
    unsigned d = (unsigned)DigitValue(*p);
    if (value > (limit - d) / (unsigned)base) overflow = 1;
    else value = value * (unsigned)base + d;
  }
  if (p == digits) {
    /* No digits. After "0x" the 0 was a number and the x is where it ends. */
    if (end) {
      *end = (char*)(digits - s >= 2 && (digits[-1] == 'x' || digits[-1] == 'X') &&
                             digits[-2] == '0' ? digits - 1 : s);
    }
    return 0;
  }
  if (end) *end = (char*)p;
  if (overflow) {
    errno = ERANGE;
    return negative ? LONG_MIN : LONG_MAX;
  }
  return negative ? (long)(0 - value) : (long)value;
}
