// zavtool addr [-m] [-t ENTRY] IMAGE ADDR...
//
// One line per address: the address, then NAME+0xDELTA, or "??" when no
// symbol of the table holds it. Names are demangled unless -m is given.
#include <cxxabi.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/cmd/commands.h"
#include "image/inspect/store_file.h"
#include "runtime/symtab.h"

namespace {

const char kAddrUsage[] =
    "usage: zavtool addr [-m] [-t ENTRY] IMAGE ADDR...\n"
    "\n"
    "Names each ADDR from the image's symbol table (\".symtab.amd64\", else\n"
    "\".symtab\") as NAME+0xOFFSET, or \"??\". ADDR is always hexadecimal, with or\n"
    "without a 0x prefix: 12345 is 0x12345.\n"
    "\n"
    "  -m        print names as stored (mangled), not demangled\n"
    "  -t ENTRY  read the symbol table from the store entry ENTRY\n";

int Usage() { return CmdUsage(kAddrUsage, false); }

// The name as nm -C shows it; a name that is no mangled C++ name as it is.
// A symbol version ("@GLIBCXX_3.4") is no part of the mangled name.
std::string Demangled(const char* name) {
  std::string mangled = name, version;
  size_t at = mangled.find('@');
  if (at != std::string::npos) {
    version = mangled.substr(at);
    mangled.resize(at);
  }
  int status = 0;
  char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || d == nullptr) {
    std::free(d);
    return name;
  }
  std::string out = d + version;
  std::free(d);
  return out;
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
  if (WantsHelp(argc, argv)) return CmdUsage(kAddrUsage, true);
  int i = 1;
  const char* entry = nullptr;
  bool mangled = false;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (strcmp(argv[i], "-m") == 0) {
      mangled = true;
    } else if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      entry = argv[++i];
    } else {
      return Usage();
    }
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
    fprintf(stderr, "zavtool addr: %s: entry \"%s\": expected a SYMT symbol table, found %zu bytes that are none\n",
            image, used, table.size());
    return 1;
  }
  int rc = 0;
  for (; i < argc; ++i) {
    uint64_t addr;
    if (!ParseAddr(argv[i], &addr)) {
      fprintf(stderr, "zavtool addr: \"%s\": expected a hexadecimal address (0x optional)\n",
              argv[i]);
      rc = 1;
      continue;
    }
    uint64_t delta = 0;
    const char* name = SymtabName(mem, addr, &delta);
    if (name)
      printf("0x%" PRIx64 " %s+0x%" PRIx64 "\n", addr, mangled ? name : Demangled(name).c_str(), delta);
    else
      printf("0x%" PRIx64 " ??\n", addr);
  }
  return rc;
}
