#include "image/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

std::string TooBig(const std::string& path, uint64_t n) {
  return path + ": " + std::to_string(n) + " bytes; expected at most " + std::to_string(kMaxInputBytes);
}

std::string NotRegular(const std::string& path, unsigned mode) {
  return path + ": is " + FileKind(mode) + "; expected a regular file";
}

// Reads the open file into *data, up to the limit; the caller closes it.
bool ReadOpened(int fd, const std::string& path, std::string* data, std::string* err) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *err = path + ": cannot stat: " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = NotRegular(path, st.st_mode);
    return false;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxInputBytes) {
    *err = TooBig(path, size);
    return false;
  }
  try {
    data->reserve(size);
    // A file that grows while it is read is read up to the limit only.
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *err = path + ": read failed: " + std::strerror(errno);
        return false;
      }
      if (n == 0) return true;
      if (static_cast<uint64_t>(n) > kMaxInputBytes - data->size()) {
        *err = TooBig(path, data->size() + static_cast<uint64_t>(n));
        return false;
      }
      data->append(buf, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    *err = path + ": cannot hold " + std::to_string(size) + " bytes in memory";
    return false;
  }
}

}  // namespace

const char* FileKind(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
  }
  return "a file of unknown type";
}

bool ReadWholeFile(const std::string& path, std::string* data, std::string* err) {
  data->clear();
  // The type is known before opening, so that opening a device has no side
  // effect and a FIFO never waits for a writer; O_NONBLOCK covers a file
  // swapped for a FIFO in between, which fstat then refuses.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *err = NotRegular(path, st.st_mode);
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *err = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  bool ok = ReadOpened(fd, path, data, err);
  close(fd);
  if (!ok) data->clear();
  return ok;
}
