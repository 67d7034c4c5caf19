#include "daemon/optparse.h"

#include <cstring>

int NextOpt(OptScan* s, int argc, char* const argv[], const char* optstring) {
  s->arg = nullptr;
  s->letter = 0;
  if (s->pos == 0) {
    if (s->ind >= argc) return kOptEnd;
    const char* a = argv[s->ind];
    if (!a || a[0] != '-' || a[1] == '\0') return kOptEnd;  // operand or "-"
    if (a[1] == '-' && a[2] == '\0') {  // "--" ends the options and is used up
      s->ind++;
      return kOptEnd;
    }
    s->pos = 1;
  }
  const char* a = argv[s->ind];
  int c = static_cast<unsigned char>(a[s->pos++]);
  bool at_end = a[s->pos] == '\0';
  s->letter = c;
  const char* entry = c == ':' ? nullptr : strchr(optstring, c);
  if (!entry) {
    if (at_end) {
      s->ind++;
      s->pos = 0;
    }
    return kOptIllegal;
  }
  if (entry[1] != ':') {
    if (at_end) {
      s->ind++;
      s->pos = 0;
    }
    return c;
  }
  // The letter takes an argument: the rest of this one, or the next one.
  if (!at_end) {
    s->arg = a + s->pos;
    s->ind++;
    s->pos = 0;
    return c;
  }
  s->ind++;
  s->pos = 0;
  if (s->ind >= argc || !argv[s->ind]) return kOptMissing;
  s->arg = argv[s->ind++];
  return c;
}
