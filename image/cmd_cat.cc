// zavtool cat IMAGE NAME
#include <cstdio>
#include <string>

#include "image/commands.h"
#include "image/store_file.h"

int CmdCat(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: zavtool cat IMAGE NAME\n");
    return 64;
  }
  StoreFile f;
  std::string err, data;
  // The entry is read only if the store opened; err tells which step failed.
  if (!OpenStoreFile(argv[1], &f, &err) ||
      !ReadStoreEntry(f, argv[2], &data, &err)) {
    fprintf(stderr, "zavtool cat: %s\n", err.c_str());
    return 1;
  }
  // The flush brings out write errors that buffering would hide until after the status was chosen.
  if (fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
      fflush(stdout) != 0) {
    fprintf(stderr, "zavtool cat: writing to standard output failed\n");
    return 1;
  }
  return 0;
}
