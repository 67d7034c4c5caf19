// zavtool addr [-t ENTRY] IMAGE ADDR...
//
// One line per address: the address, then NAME+0xDELTA, or "??" when no
// symbol of the table holds it.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/commands.h"
#include "image/store_file.h"
#include "runtime/symtab.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: zavtool addr [-t ENTRY] IMAGE ADDR...\n");
  return 64;
}

bool ParseAddr(const char* s, uint64_t* v) {
  if (*s == '\0' || *s == '-') return false;
  char* end;
  errno = 0;
  *v = strtoull(s, &end, 16);  // "0x" prefix optional, like addr2line
  return errno == 0 && *end == '\0';
}

}  // namespace

int CmdAddr(int argc, char** argv) {
  int i = 1;
  const char* entry = nullptr;
  if (i < argc && strcmp(argv[i], "-t") == 0) {
    if (i + 1 >= argc) return Usage();
    entry = argv[i + 1];
    i += 2;
  }
  if (argc - i < 2) return Usage();
  const char* image = argv[i++];

  StoreFile f;
  std::string err, table;
  if (!OpenStoreFile(image, &f, &err)) {
    fprintf(stderr, "zavtool addr: %s\n", err.c_str());
    return 1;
  }
  // Without -t: the x86-64 table, else the single-table name.
  const char* used = entry ? entry : ".symtab.amd64";
  if (!ReadStoreEntry(f, used, &table, &err)) {
    std::string fallback_err;
    if (entry || !ReadStoreEntry(f, ".symtab", &table, &fallback_err)) {
      fprintf(stderr, "zavtool addr: %s\n", err.c_str());
      if (!fallback_err.empty())
        fprintf(stderr, "zavtool addr: %s\n", fallback_err.c_str());
      return 1;
    }
    used = ".symtab";
  }
  // The string's bytes are the table's home: it sets its fields in place.
  void* mem = table.data();
  if (!SymtabInit(mem, table.size())) {
    fprintf(stderr, "zavtool addr: %s: entry \"%s\" is no valid SYMT table\n",
            image, used);
    return 1;
  }
  int rc = 0;
  for (; i < argc; ++i) {
    uint64_t addr;
    if (!ParseAddr(argv[i], &addr)) {
      fprintf(stderr, "zavtool addr: \"%s\": expected a hexadecimal address\n",
              argv[i]);
      rc = 1;
      continue;
    }
    uint64_t delta = 0;
    const char* name = SymtabName(mem, addr, &delta);
    if (name)
      printf("0x%" PRIx64 " %s+0x%" PRIx64 "\n", addr, name, delta);
    else
      printf("0x%" PRIx64 " ??\n", addr);
  }
  return rc;
}
