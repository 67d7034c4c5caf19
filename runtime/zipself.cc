// The program's own zip store: its file mapped whole and read-only, found
// once and kept for the life of the process.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "runtime/zavexec.h"
#include "runtime/zipstore.h"

// Saved by the entry stub (startup/entry.S) when the program has one; weak
// so that hosted builds without the stub link too.
extern "C" {
extern const char* zav_image_path __attribute__((weak));
}

namespace {

ZipStore g_store;
const ZipStore* g_self;
bool g_tried;
char g_path[4096];

void SetPath(const char* p, size_t n) {
  if (n >= sizeof(g_path)) n = sizeof(g_path) - 1;
  memcpy(g_path, p, n);
  g_path[n] = '\0';
}

}  // namespace

const ZipStore* ZipOpenSelf() {
  if (g_tried) return g_self;
  g_tried = true;
  const char* path = &zav_image_path ? zav_image_path : nullptr;
  if (path && *path) {
    SetPath(path, strlen(path));
  } else {
    path = "/proc/self/exe";
    char buf[sizeof(g_path)];
    ssize_t n = readlink(path, buf, sizeof(buf));
    if (n > 0) SetPath(buf, static_cast<size_t>(n));
    // Started by a loader that passed no path: the executable is the
    // loader, whose file holds no store of this program's.
    if (n > 0 && IsZavLoaderPath(g_path)) {
      g_path[0] = '\0';
      return nullptr;
    }
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
               fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED) return nullptr;
  if (!ZipFindStore(static_cast<const unsigned char*>(map),
                    static_cast<uint64_t>(st.st_size), &g_store)) {
    munmap(map, static_cast<size_t>(st.st_size));
    return nullptr;
  }
  g_self = &g_store;
  return g_self;
}

const char* ZipSelfPath() { return g_path; }

long ZipReadPath(const char* path, void* out, size_t cap) {
  char name[1024];
  int n = ZipPathToName(path, name, sizeof(name));
  if (n <= 0) return -1;  // outside the store, or the store's root directory
  const ZipStore* z = ZipOpenSelf();
  if (!z) return -1;
  ZipEntry e;
  if (!ZipFindEntry(*z, name, static_cast<size_t>(n), &e)) return -1;
  if (e.usize > cap || e.usize > 0x7fffffff) return -1;
  if (!ZipReadEntry(*z, e, out, cap)) return -1;
  return static_cast<long>(e.usize);
}
