// zavtool ls IMAGE
#include <cinttypes>
#include <cstdio>
#include <string>

#include "image/commands.h"
#include "image/store_file.h"

int CmdLs(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zavtool ls IMAGE\n");
    return 64;
  }
  StoreFile f;
  std::string err;
  if (!OpenStoreFile(argv[1], &f, &err)) {
    fprintf(stderr, "zavtool ls: %s\n", err.c_str());
    return 1;
  }
  printf("%10s %10s %10s %-7s %7s  %s\n", "offset", "size", "stored",
         "method", "mode", "name");
  // The position in the central directory, carried from one ZipNextEntry call to the next.
  uint64_t cursor = 0;
  ZipEntry e;
  for (uint64_t i = 0; i < f.store.count; ++i) {
    // Without a well-formed entry the next one cannot be located, so the listing stops; the rows
    // before it are already printed.
    if (ZipNextEntry(f.store, &cursor, &e) != 1) {
      fprintf(stderr,
              "zavtool ls: %s: central directory entry %" PRIu64
              " of %" PRIu64 " (directory at %" PRIu64
              ") is malformed or points outside the file\n",
              f.path.c_str(), i, f.store.count, f.store.cdir_offset);
      return 1;
    }
    const char* method = e.method == 0 ? "stored" : e.method == 8 ? "deflate" : "other";
    // The mode is octal, padded to seven digits, so 0644 on a regular file shows as 0100644. The
    // precision limits the name to namelen bytes, so no terminating NUL is needed.
    printf("%10" PRIu64 " %10" PRIu64 " %10" PRIu64 " %-7s %07o  %.*s\n",
           e.header_offset, e.usize, e.csize, method, e.mode,
           static_cast<int>(e.namelen), e.name);
  }
  return 0;
}
