#include "image/io/le_bytes.h"

#include <cstdio>

std::string HexString(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}
