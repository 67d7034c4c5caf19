// A program whose one check fails: the report's hint must lead addr2line
// back to this file.
#include "daemon/check.h"

static int Fails(int argc) {
  UNASSERT(argc == 12345);
  return argc;
}

int main(int argc, char**) { return Fails(argc); }
