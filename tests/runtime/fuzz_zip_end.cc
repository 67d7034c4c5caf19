// libFuzzer target: the end-record search and everything that follows it
// over arbitrary bytes, and the normalisation of store paths. The input is
// copied to a buffer of exactly its size, so that AddressSanitizer reports
// any read outside the range.
#include <cstdlib>
#include <cstring>

#include "runtime/zipstore.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  unsigned char* copy = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (size) memcpy(copy, data, size);
  ZipStore z;
  if (ZipFindStore(copy, size, &z)) {
    static unsigned char out[1 << 16];
    uint64_t cursor = 0;
    ZipEntry e;
    for (int i = 0; i < 64 && ZipNextEntry(z, &cursor, &e) == 1; ++i) {
      ZipReadEntry(z, e, out, sizeof(out));
      ZipFindEntry(z, e.name, e.namelen, &e);
    }
  }
  free(copy);
  // The same bytes as a path under /zip, into a name buffer smaller than
  // the limit so that both bounds are met.
  char path[4096] = "/zip/";
  size_t n = size < sizeof(path) - 6 ? size : sizeof(path) - 6;
  memcpy(path + 5, data, n);
  path[5 + n] = '\0';
  char name[100];
  ZipPathToName(path, name, sizeof(name));
  return 0;
}
