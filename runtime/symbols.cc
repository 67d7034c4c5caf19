#include "runtime/symbols.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "runtime/symtab.h"
#include "runtime/zipstore.h"

namespace {

const void* g_table;
bool g_table_tried;
char g_symfile[4200];

const void* LoadTable(const ZipStore& z, const char* name) {
  ZipEntry e;
  if (!ZipFindEntry(z, name, strlen(name), &e)) return nullptr;
  if (e.usize == 0 || e.usize > (64u << 20)) return nullptr;
  void* table = malloc(e.usize);
  if (!table) return nullptr;
  if (!ZipReadEntry(z, e, table, e.usize) || !SymtabInit(table, e.usize)) {
    free(table);
    return nullptr;
  }
  return table;
}

// The table of the processor this program was built for.
#if defined(__aarch64__)
constexpr char kOwnSymtab[] = ".symtab.arm64";
#else
constexpr char kOwnSymtab[] = ".symtab.amd64";
#endif

}  // namespace

const void* SymbolTable() {
  if (g_table_tried) return g_table;
  g_table_tried = true;
  const ZipStore* z = ZipOpenSelf();
  if (!z) return nullptr;
  g_table = LoadTable(*z, kOwnSymtab);
  if (!g_table) g_table = LoadTable(*z, ".symtab");
  return g_table;
}

const char* SymbolFile() {
  if (g_symfile[0]) return g_symfile;
  ZipOpenSelf();
  // Absolute, so that the hint still works after the daemon changed
  // directory: a relative path is put after the working directory, which
  // /proc names (where there is no /proc it stays relative).
  char real[PATH_MAX];
  const char* self = ZipSelfPath();
  if (*self && *self != '/') {
    while (self[0] == '.' && self[1] == '/') self += 2;
    size_t len = strlen(self);
    ssize_t dir = readlink("/proc/self/cwd", real, sizeof(real));
    if (dir > 0 && real[0] == '/' && static_cast<size_t>(dir) + 1 + len < sizeof(real)) {
      if (dir > 1) real[dir++] = '/';
      memcpy(real + dir, self, len + 1);
      self = real;
    }
  }
  size_t n = strlen(self);
  if (n == 0 || n + 5 > sizeof(g_symfile)) {
    strcpy(g_symfile, "/proc/self/exe");
    return g_symfile;
  }
  memcpy(g_symfile, self, n);
  memcpy(g_symfile + n, ".elf", 5);
  if (access(g_symfile, R_OK) != 0) g_symfile[n] = '\0';
  return g_symfile;
}
