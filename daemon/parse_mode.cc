// The -M reader.
#include "daemon/parse_mode.h"

#include <cstdint>

// An octal number the way strtol reads one in base 8, held at the ends of
// the signed 64-bit range, then cut to permission bits: no set-id or sticky
// bit ever reaches the socket file.
unsigned ParseMode(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '7'; ++s) {
    unsigned d = static_cast<unsigned>(*s - '0');
    v = v > (limit - d) / 8 ? limit : v * 8 + d;
  }
  uint64_t bits = negative ? 0 - v : v;  // two's complement of the value
  return static_cast<unsigned>(bits & 0777);
}
