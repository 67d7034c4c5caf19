// zavtool cat IMAGE NAME
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/cmd/commands.h"
#include "image/inspect/store_file.h"

namespace {

const char kCatUsage[] =
    "usage: zavtool cat IMAGE NAME\n"
    "\n"
    "Writes the bytes of the store entry NAME (or /zip/NAME) to standard output.\n";

}  // namespace

int CmdCat(int argc, char** argv) {
  if (WantsHelp(argc, argv)) return CmdUsage(kCatUsage, true);
  if (argc != 3) return CmdUsage(kCatUsage, false);
  StoreFile f;
  std::string err, data;
  // Evaluation stops at the first failure: the entry is looked up only in a store that opened, and
  // err holds that step's message.
  if (!OpenStoreFile(argv[1], &f, &err) ||
      !ReadStoreEntry(f, argv[2], &data, &err)) {
    fprintf(stderr, "zavtool cat: %s\n", err.c_str());
    return 1;
  }
  // fwrite may only fill stdio's buffer, so a full disk can first show at fflush; without it the
  // command could return 0 for lost output. An empty entry passes, as 0 bytes equal size 0.
  if (fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
      fflush(stdout) != 0) {
    fprintf(stderr, "zavtool cat: standard output: write failed: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}
