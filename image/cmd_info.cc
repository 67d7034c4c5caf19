// zavtool info IMAGE: the inspector's tables on stdout, one line per broken
// rule on stderr, status 1 when any rule is broken.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "image/commands.h"
#include "image/inspector.h"

int CmdInfo(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zavtool info IMAGE\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zavtool info: %s: cannot open\n", argv[1]);
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  zavinfo::Inspector info(argv[1], ss.str());
  info.Run();
  info.Print(stdout);
  std::fflush(stdout);
  for (const std::string& p : info.problems()) std::fprintf(stderr, "%s\n", p.c_str());
  return info.problems().empty() ? 0 : 1;
}
