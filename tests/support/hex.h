// Test helper: bytes as lower-case hex text, so that an expected datagram
// or record reads as one short string.
#ifndef DROPMOAT_TESTS_SUPPORT_HEX_H_
#define DROPMOAT_TESTS_SUPPORT_HEX_H_

#include <cstddef>
#include <string>

inline std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

#endif
