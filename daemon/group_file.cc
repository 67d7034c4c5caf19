#include "daemon/group_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/log.h"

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

bool FindGroupId(const char* path, const char* name, gid_t* gid) {
  if (name[0] == '+' || name[0] == '-') {
    errno = 0;
    return false;
  }
  FILE* f = fopen(path, "re");
  if (!f) return false;
  char* line = nullptr;
  size_t cap = 0;
  bool found = false;
  errno = 0;
  while (!found && getline(&line, &cap, f) != -1) {
    found = MatchLine(line, name, gid);
  }
  if (found) errno = 0;
  SavedErrno saved;
  free(line);
  fclose(f);
  return found;
}
