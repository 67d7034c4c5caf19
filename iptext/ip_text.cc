#include "iptext/ip_text.h"

namespace {

// Appends the decimal digits of V (0 to 255).
size_t PutDecimal(char* out, size_t n, unsigned v) {
  if (v >= 100) out[n++] = static_cast<char>('0' + v / 100);
  if (v >= 10) out[n++] = static_cast<char>('0' + v / 10 % 10);
  out[n++] = static_cast<char>('0' + v % 10);
  return n;
}

size_t PutQuad(char* out, size_t n, const unsigned char* b) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out[n++] = '.';
    n = PutDecimal(out, n, b[i]);
  }
  return n;
}

// Appends the hexadecimal digits of V without leading zeros.
size_t PutHex(char* out, size_t n, unsigned v) {
  static const char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned d = v >> shift & 0xF;
    if (d == 0 && !started && shift > 0) continue;
    started = true;
    out[n++] = kDigits[d];
  }
  return n;
}

bool IsMapped(const unsigned char* b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xFF && b[11] == 0xFF;
}

}  // namespace

char* IpText(const unsigned char* bytes, size_t len, char* out, size_t size) {
  size_t need = len == 4 ? 16 : kIpTextSize;
  if ((len != 4 && len != 16) || size < need) {
    if (size >= 2) {
      out[0] = '?';
      out[1] = '\0';
    } else if (size == 1) {
      out[0] = '\0';
    }
    return out;
  }
  size_t n = 0;
  if (len == 4) {
    n = PutQuad(out, n, bytes);
    out[n] = '\0';
    return out;
  }
  if (IsMapped(bytes)) {
    for (const char* p = "::ffff:"; *p; ++p) out[n++] = *p;
    n = PutQuad(out, n, bytes + 12);
    out[n] = '\0';
    return out;
  }
  unsigned group[8];
  for (int i = 0; i < 8; ++i) group[i] = unsigned{bytes[2 * i]} << 8 | bytes[2 * i + 1];
  // A single zero group stays "0": only runs of two or more are shortened.
  int run = -1;
  int run_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && group[j] == 0) ++j;
    if (j - i > run_len) {
      run = i;
      run_len = j - i;
    }
    i = j > i ? j : i + 1;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == run) {
      out[n++] = ':';
      out[n++] = ':';
      i += run_len - 1;
      continue;
    }
    if (n > 0 && out[n - 1] != ':') out[n++] = ':';
    n = PutHex(out, n, group[i]);
  }
  out[n] = '\0';
  return out;
}
