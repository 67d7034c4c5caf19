/*
 * Tells whether one line of pf's table listing is exactly the wanted entry, comparing addresses as
 * bytes so that different spellings of one IPv6 address match.
 */
#include "client/pf_table.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

bool PfLineIsEntry(const char* line, const unsigned char* addr, size_t len, unsigned prefix_len) {
  while (*line == ' ' || *line == '\t') ++line;
  if (*line == '!') return false;
  char text[64];
  size_t n = strcspn(line, " \t/");
  if (n == 0 || n >= sizeof(text)) return false;
  memcpy(text, line, n);
  text[n] = '\0';
  unsigned char got[16];
  if (inet_pton(len == 16 ? AF_INET6 : AF_INET, text, got) != 1) return false;
  unsigned got_prefix = static_cast<unsigned>(len * 8);
  const char* rest = line + n;
  if (*rest == '/') {
    char* end;
    long p = strtol(rest + 1, &end, 10);
    if (end == rest + 1 || p < 0 || p > static_cast<long>(len * 8)) return false;
    got_prefix = static_cast<unsigned>(p);
    rest = end;
  }
  while (*rest == ' ' || *rest == '\t') ++rest;
  if (*rest != '\0') return false;
  return got_prefix == prefix_len && memcmp(got, addr, len) == 0;
}
