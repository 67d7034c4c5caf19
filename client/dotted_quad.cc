// Stricter than the daemon's -W reader on purpose: a ban names one host, and
// forms like "1.2" (0.0.1.2) or "1.2.3.4.5" (2.3.4.5) are typing mistakes far
// more often than meant, so they are refused rather than read.
#include "client/dotted_quad.h"

bool ParseDottedQuad(const char* text, uint32_t* ip) {
  uint32_t r = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return false;
    if (*p < '0' || *p > '9') return false;
    unsigned v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
      if (v > 255) return false;
    }
    r = (r << 8) | v;
  }
  if (*p) return false;
  *ip = r;
  return true;
}
