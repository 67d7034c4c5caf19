// zavtool info IMAGE: the inspector's tables on stdout, one line per broken
// rule on stderr, status 1 when any rule is broken.
#include <cstdio>
#include <string>
#include <utility>

#include "image/cmd/commands.h"
#include "image/inspect/inspector.h"
#include "image/io/read_file.h"

namespace {

const char kInfoUsage[] =
    "usage: zavtool info IMAGE\n"
    "\n"
    "Describes every view of IMAGE as a table of regions and checks every rule\n"
    "that can be checked from the file alone.\n";

}  // namespace

int CmdInfo(int argc, char** argv) {
  if (WantsHelp(argc, argv)) return CmdUsage(kInfoUsage, true);
  if (argc != 2) return CmdUsage(kInfoUsage, false);
  std::string bytes, err;
  if (!ReadWholeFile(argv[1], &bytes, &err)) {
    std::fprintf(stderr, "zavtool info: %s\n", err.c_str());
    return 1;
  }
  zavinfo::Inspector info(argv[1], std::move(bytes));
  info.Run();
  // A file that is no image at all has nothing to describe: only the reason.
  if (info.Described()) {
    info.Print(stdout);
    std::fflush(stdout);
  }
  for (const std::string& p : info.problems()) std::fprintf(stderr, "%s\n", p.c_str());
  return info.problems().empty() ? 0 : 1;
}
