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
  // swapped for a FIFO in between, and fstat then refuses it.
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
  if (fstat(fd, &st) != 0) {
    *err = path + ": cannot stat: " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxInputBytes) {
    *err = S_ISREG(st.st_mode) ? TooBig(path, static_cast<uint64_t>(st.st_size)) : NotRegular(path, st.st_mode);
    close(fd);
    return false;
  }
  try {
    data->reserve(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    *err = path + ": cannot hold " + std::to_string(st.st_size) + " bytes in memory";
    close(fd);
    return false;
  }
  // A file that grows while it is read is read up to the limit only.
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = path + ": read failed: " + std::strerror(errno);
      close(fd);
      data->clear();
      return false;
    }
    if (n == 0) break;
    if (static_cast<uint64_t>(n) > kMaxInputBytes - data->size()) {
      *err = TooBig(path, data->size() + static_cast<uint64_t>(n));
      close(fd);
      data->clear();
      return false;
    }
    try {
      data->append(buf, static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      *err = path + ": cannot hold " + std::to_string(data->size() + static_cast<uint64_t>(n)) + " bytes in memory";
      close(fd);
      data->clear();
      return false;
    }
  }
  close(fd);
  return true;
}
