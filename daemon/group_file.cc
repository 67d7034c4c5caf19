#include "daemon/group_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>


const char* g_groupfile = "/etc/group";

namespace {

// A line is "name:password:gid:members". Lines of any other shape, and the
// "+" and "-" entries of the old NIS syntax, never match.
bool MatchLine(char* line, const char* name, gid_t* gid) {
  char* colon = strchr(line, ':');
  if (!colon) return false;
  *colon = 0;
  if (strcmp(line, name) != 0) return false;
  char* field = strchr(colon + 1, ':');
  if (!field) return false;
  ++field;
  char* end = field;
  unsigned long value = 0;
  while (*end >= '0' && *end <= '9') {
    value = value * 10 + (*end - '0');
    if (value > 0xFFFFFFFEul) return false;  // (gid_t)-1 means "unchanged"
    ++end;
  }
  if (end == field || (*end != ':' && *end != '\n' && *end != 0)) return false;
  *gid = static_cast<gid_t>(value);
  return true;
}

}  // namespace

// The file is read with read() in pieces, each whole line matched as it
// comes; a line longer than the buffer grows it.
bool FindGroupId(const char* path, const char* name, gid_t* gid) {
  if (name[0] == '+' || name[0] == '-') {
    errno = 0;
    return false;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t cap = 4096, have = 0;
  char* buf = static_cast<char*>(malloc(cap));
  int err = buf ? 0 : ENOMEM;
  bool found = false, eof = false;
  while (!err && !found && !eof) {
    if (cap - have < 2) {  // room for one more byte and the line's end
      char* bigger = static_cast<char*>(realloc(buf, cap * 2));
      if (!bigger) {
        err = ENOMEM;
        break;
      }
      buf = bigger;
      cap *= 2;
    }
    ssize_t n = read(fd, buf + have, cap - have - 1);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    eof = n == 0;  // then the rest is the last line, even without its newline
    have += static_cast<size_t>(n);
    size_t start = 0;
    while (!found && start < have) {
      char* nl = static_cast<char*>(memchr(buf + start, '\n', have - start));
      if (!nl && !eof) break;
      size_t end = nl ? static_cast<size_t>(nl - buf) : have;
      buf[end] = 0;
      found = MatchLine(buf + start, name, gid);
      start = end + 1;
    }
    if (start > have) start = have;
    memmove(buf, buf + start, have - start);
    have -= start;
  }
  free(buf);
  close(fd);
  errno = found ? 0 : err;
  return found;
}
