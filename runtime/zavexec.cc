#include "runtime/zavexec.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kCacheName[] = "/.zav-1.10";
// Room for a loader path: a directory name is skipped when its length plus
// the cache name and the terminating zero would pass this.
constexpr size_t kPathMax = 1024;
// Argument vectors longer than this are not rebuilt (E2BIG).
constexpr size_t kMaxArgs = 1024;

bool StartsWith(const unsigned char* head, size_t n, const char* magic) {
  size_t m = strlen(magic);
  return n >= m && memcmp(head, magic, m) == 0;
}

// The first 8 bytes of path; false when it cannot be read.
bool ReadHead(const char* path, unsigned char head[8], size_t* n) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = pread(fd, head, 8, 0);
  close(fd);
  if (got < 0) return false;
  *n = static_cast<size_t>(got);
  return true;
}

// Rebuilt vector: first, second, path, then argv from index `from` on.
bool Vector(char** out, const char* first, const char* second, const char* path,
            char* const argv[], size_t from) {
  size_t n = 0;
  out[n++] = const_cast<char*>(first);
  if (second) out[n++] = const_cast<char*>(second);
  out[n++] = const_cast<char*>(path);
  size_t argc = 0;
  while (argv && argv[argc]) ++argc;
  for (size_t i = from; i < argc; ++i) {
    if (n + 1 >= kMaxArgs) return false;
    out[n++] = argv[i];
  }
  out[n] = nullptr;
  return true;
}

}  // namespace

bool IsZavLoadable(const unsigned char* head, size_t n) {
  return StartsWith(head, n, "\177ELF") || StartsWith(head, n, "MZqFpD='") ||
         StartsWith(head, n, "pqwhnx='");
}

bool IsZavLoaderPath(const char* path) {
  if (strcmp(path, "/usr/bin/zav") == 0) return true;
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  if (strncmp(base, ".zav-", 5) != 0) return false;
  for (const char* c = base + 5; *c; ++c) {
    if ((*c < '0' || *c > '9') && *c != '.') return false;
  }
  return true;
}

int ZavExecFallback(const char* path, char* const argv[], char* const envp[], int err,
                    ZavExecFn exec) {
  unsigned char head[8];
  size_t n = 0;
  if ((err != ENOEXEC && err != ELIBBAD) || !ReadHead(path, head, &n) ||
      !IsZavLoadable(head, n)) {
    errno = err;
    return -1;
  }
  char* args[kMaxArgs];
  if (!Vector(args, "", "-", path, argv, 0)) {
    errno = E2BIG;
    return -1;
  }
  const char* dirs[] = {getenv("TMPDIR"), getenv("HOME"), "."};
  char loader[kPathMax];
  for (int i = -1; i < 3; ++i) {
    if (i < 0) {
      strcpy(loader, "/usr/bin/zav");
    } else {
      const char* d = dirs[i];
      size_t len = d ? strlen(d) : 0;
      if (len == 0 || len + sizeof(kCacheName) > kPathMax - 1) continue;
      memcpy(loader, d, len);
      memcpy(loader + len, kCacheName, sizeof(kCacheName));
    }
    args[0] = loader;
    exec(loader, args, envp);
  }
  if (!Vector(args, "/bin/sh", nullptr, path, argv, 1)) {
    errno = E2BIG;
    return -1;
  }
  return exec("/bin/sh", args, envp);
}
