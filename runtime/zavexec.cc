#include "runtime/zavexec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kCacheName[] = "/.zav-1.10";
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

int ZavLoaderPaths(char paths[][kZavPathMax]) {
  int n = 0;
  strcpy(paths[n++], "/usr/bin/zav");
  const char* dirs[] = {getenv("TMPDIR"), getenv("HOME"), "."};
  for (const char* d : dirs) {
    size_t len = d ? strlen(d) : 0;
    if (len == 0 || len + sizeof(kCacheName) > kZavPathMax - 1) continue;
    memcpy(paths[n], d, len);
    memcpy(paths[n] + len, kCacheName, sizeof(kCacheName));
    ++n;
  }
  return n;
}

namespace {

bool TrustedOwner(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// The directory that holds path's last name, as a descriptor, when it
// belongs to this user or root and nobody else may rename its entries (no
// group or other write, or the sticky bit); else -1. *name is set to the
// last name. Whoever could rename entries there could have put any file of
// root's under the loader's name.
int OpenTrustedDirectory(const char* path, const char** name) {
  char dir[kZavPathMax];
  const char* slash = strrchr(path, '/');
  *name = slash ? slash + 1 : path;
  size_t len = slash ? static_cast<size_t>(slash - path) : 0;
  if (len >= sizeof(dir)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (!slash) {
    strcpy(dir, ".");
  } else if (len == 0) {
    strcpy(dir, "/");
  } else {
    memcpy(dir, path, len);
    dir[len] = '\0';
  }
  int fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !TrustedOwner(st) ||
      ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

int OpenTrustedLoader(const char* path) {
  const char* name;
  int dir = OpenTrustedDirectory(path, &name);
  if (dir < 0) return -1;
  // O_PATH: a FIFO planted there does not block the open. Opened from the
  // directory checked, whatever links lead to it.
  int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  close(dir);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !TrustedOwner(st) ||
      (st.st_mode & 022) != 0 || (st.st_mode & 0111) == 0) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

namespace {

// "/proc/self/fd/" and fd's digits into out.
void FdPath(int fd, char out[32]) {
  static const char kPrefix[] = "/proc/self/fd/";
  memcpy(out, kPrefix, sizeof(kPrefix));
  char digits[12];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + fd % 10);
    fd /= 10;
  } while (fd > 0);
  char* p = out + sizeof(kPrefix) - 1;
  while (k > 0) *p++ = digits[--k];
  *p = '\0';
}

}  // namespace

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
  char loaders[kZavMaxLoaders][kZavPathMax];
  const int count = ZavLoaderPaths(loaders);
  for (int i = 0; i < count; ++i) {
    // The file checked is the file run: exec goes through the descriptor,
    // so nobody can swap another file in under the name in between.
    int fd = OpenTrustedLoader(loaders[i]);
    if (fd < 0) continue;
    char via[32];
    FdPath(fd, via);
    args[0] = loaders[i];
    exec(via, args, envp);
    close(fd);
  }
  if (!Vector(args, "/bin/sh", nullptr, path, argv, 1)) {
    errno = E2BIG;
    return -1;
  }
  return exec("/bin/sh", args, envp);
}
