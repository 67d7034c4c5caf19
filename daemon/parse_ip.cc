// The -W address reader. Deliberately loose in the traditional way: parts
// fill from the right, so "1.2" is 0.0.1.2 and a bare number is the whole
// address; only the last four parts count.
#include "daemon/parse_ip.h"

#include <cstdint>
#include <cstring>

int64_t ParseIp(const char* s, int64_t n) {
  if (!s) return -1;
  if (n == -1) n = static_cast<int64_t>(strlen(s));
  if (n <= 0) return -1;
  uint32_t r = 0;
  uint64_t v = 0;  // wide enough to see the step past 32 bits
  bool dot = false;
  for (int64_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (v > UINT32_MAX) return -1;
      if (dot && v > 255) return -1;
    } else if (c == '.') {
      if (v > 255) return -1;
      r = (r << 8) | static_cast<uint32_t>(v);
      v = 0;
      dot = true;
    } else {
      return -1;
    }
  }
  r = (r << 8) | static_cast<uint32_t>(v);
  return r;
}
