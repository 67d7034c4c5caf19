/*
 * Compacts argv in place, one pass per flag, the second over what the first kept.
 */
#include <cstring>

#include "startup/trace.h"

namespace {

int TakeFlag(int argc, char** argv, const char* flag, bool* seen) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (!strcmp(arg, flag)) {
      *seen = true;
      continue;
    }
    if (arg[0] == '-' && arg[1] == '-' && !strcmp(arg + 2, flag)) arg += 2;
    argv[kept++] = arg;
  }
  // With argc 0, kept is still 1, and this store would land past argv's null.
  if (argc > 0) argv[kept] = nullptr;
  return argc > 0 ? kept : argc;
}

}  // namespace

int TakeTraceFlags(int argc, char** argv, bool* strace, bool* ftrace) {
  argc = TakeFlag(argc, argv, "--strace", strace);
  return TakeFlag(argc, argv, "--ftrace", ftrace);
}
