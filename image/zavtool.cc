// zavtool: builds zav images and explains them.
#include <cstdio>
#include <cstring>
#include <new>

#include "image/cmd_build.h"
#include "image/commands.h"
#include "dropmoat/version.h"

namespace {

const char kUsage[] =
    "usage: zavtool COMMAND [ARGS]\n"
    "\n"
    "  build [-z ZONEDIR] -o IMAGE PROGRAM LOADER   write an image\n"
    "  info IMAGE                                   describe and verify every view\n"
    "  ls IMAGE                                     list the zip store\n"
    "  cat IMAGE NAME                               write one store entry to stdout\n"
    "  addr [-m] [-t ENTRY] IMAGE ADDR...           name (hexadecimal) addresses from a\n"
    "                                               symbol table\n"
    "\n"
    "zavtool COMMAND --help describes one command; zavtool --version prints\n"
    "the version.\n";

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"build", CmdBuild}, {"info", CmdInfo}, {"ls", CmdLs}, {"cat", CmdCat}, {"addr", CmdAddr},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    std::fputs(kExitStatuses, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::puts("zavtool " DROPMOAT_VERSION);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // Inputs are bounded where they are read; this is the last guard, so
    // that running out of memory is a message and status 1, never an abort.
    try {
      return c.run(argc - 1, argv + 1);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "zavtool %s: out of memory\n", c.name);
      return 1;
    }
  }
  std::fprintf(stderr, "zavtool: unknown command %s\n%s", argv[1], kUsage);
  return 64;
}
