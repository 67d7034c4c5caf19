/*
 * Gives the commands one way to answer: help that was asked for goes to stdout with status 0, a
 * usage error to stderr with status 64.
 */
#include "image/cmd/commands.h"

#include <cstdio>
#include <cstring>

const char kExitStatuses[] =
    "\n"
    "exit status:\n"
    "  0   done (info: every checked rule holds)\n"
    "  1   failed: a file could not be read or written, an input was refused, an\n"
    "      entry or symbol table is missing (info: a rule is broken); one message\n"
    "      per problem on stderr\n"
    "  64  usage error\n";

bool WantsHelp(int argc, char** argv) {
  // argc is tested first, so argv[1] is read only when present.
  return argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

int CmdUsage(const char* usage, bool help) {
  if (help) {
    std::fputs(usage, stdout);
    std::fputs(kExitStatuses, stdout);
    return 0;
  }
  std::fputs(usage, stderr);
  return 64;
}
