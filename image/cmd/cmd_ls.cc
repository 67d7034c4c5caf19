// zavtool ls IMAGE
#include <cinttypes>
#include <cstdio>
#include <string>

#include "image/cmd/commands.h"
#include "image/io/le_bytes.h"
#include "image/inspect/store_file.h"

namespace {

const char kLsUsage[] =
    "usage: zavtool ls IMAGE\n"
    "\n"
    "Lists the zip store's entries in archive order: the offset of the local\n"
    "header in the file (hexadecimal), the size once extracted and the size\n"
    "stored (bytes), the method, the Unix mode (octal; \"-\" when the entry\n"
    "records none) and the name.\n";

}  // namespace

int CmdLs(int argc, char** argv) {
  if (WantsHelp(argc, argv)) return CmdUsage(kLsUsage, true);
  if (argc != 2) return CmdUsage(kLsUsage, false);
  StoreFile f;
  std::string err;
  if (!OpenStoreFile(argv[1], &f, &err)) {
    fprintf(stderr, "zavtool ls: %s\n", err.c_str());
    return 1;
  }
  printf("%-10s %10s %10s %-7s %7s  %s\n", "offset", "size", "stored",
         "method", "mode", "name");
  // ZipNextEntry keeps its place in the central directory here between calls, so the entries must
  // be read in sequence from 0.
  uint64_t cursor = 0;
  ZipEntry e;
  for (uint64_t i = 0; i < f.store.count; ++i) {
    // A bad entry ends the listing, since the next one's position depends on it. Rows already
    // printed stay, and the status is 1.
    if (ZipNextEntry(f.store, &cursor, &e) != 1) {
      fprintf(stderr,
              "zavtool ls: %s: %s: central directory entry %" PRIu64 " of %" PRIu64
              ": expected a well-formed entry whose local header and data lie inside the file\n",
              f.path.c_str(), HexString(f.store.cdir_offset).c_str(), i + 1, f.store.count);
      return 1;
    }
    // ZIP method 0 is stored and 8 is deflate; other numbers are listed without being named.
    const char* method = e.method == 0 ? "stored" : e.method == 8 ? "deflate" : "other";
    // The symbol tables are written with no Unix mode (external attributes 0).
    char mode[16] = "-";
    // Seven octal digits with leading zeros: a regular file with mode 0644 has the value 0100644
    // and prints as such, file type included.
    if (e.mode != 0) snprintf(mode, sizeof mode, "%07o", e.mode);
    // The name is printed by its length, so it needs no terminating NUL.
    printf("%-10s %10" PRIu64 " %10" PRIu64 " %-7s %7s  %.*s\n",
           HexString(e.header_offset).c_str(), e.usize, e.csize, method, mode,
           static_cast<int>(e.namelen), e.name);
  }
  return 0;
}
