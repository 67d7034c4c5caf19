/*
 * Reads and replaces the small text file of stream positions. Reading loads the whole file under a
 * size limit and then takes it apart line by line, and one malformed line fails the whole read.
 * Writing takes text that is already formatted, puts it in a temporary file and renames that over
 * the old one, with errno kept for the caller.
 */
#include "share/position_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Each side has 1 to 20 digits, as many as the largest 64-bit number has. In "1700000000000-0" the
// dash is at 13, with one digit after it; a second dash fails the digit check.
bool IsStreamId(const std::string& text) {
  size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == text.size() || dash > 20 ||
      text.size() - dash - 1 > 20) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

namespace {

// Positions of some thousands of hosts fit; a file larger is none of ours.
constexpr size_t kFileMax = 1 << 20;

bool ReadText(const std::string& path, std::string* text, int* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) {
    *err = errno;
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text->size() + static_cast<size_t>(n) > kFileMax) {
      *err = n < 0 ? errno : EFBIG;
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

bool ReadPositions(const std::string& path, std::map<std::string, std::string>* ids,
                   std::string* former, int* err) {
  std::string text;
  if (!ReadText(path, &text, err)) return false;
  ids->clear();
  former->clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(at, eol - at);
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t space = line.find(' ');
    // A lone id counts only as the first line with content; after it, the check below refuses
    // further lines.
    if (space == std::string::npos && IsStreamId(line) && ids->empty() && former->empty()) {
      *former = line;
      continue;
    }
    if (space == std::string::npos || space == 0 || !former->empty() ||
        !IsStreamId(line.substr(space + 1))) {
      *err = EINVAL;
      return false;
    }
    (*ids)[line.substr(0, space)] = line.substr(space + 1);
  }
  return true;
}

std::string PositionText(const std::map<std::string, std::string>& ids) {
  std::string text;
  for (const auto& [host, id] : ids) text += host + " " + id + "\n";
  return text;
}

bool WritePosition(const std::string& path, const std::string& text) {
  std::string tmp = path + ".new";
  // In the same directory as the target, since rename replaces a file in one step only within one
  // filesystem.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd == -1) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  // The close and unlink that follow may change errno, and the caller is to see the first failure.
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    if (ok) saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return false;
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // Makes the rename itself last through a power loss. A failure here is not reported: the new
  // file is already in place.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd != -1) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}
