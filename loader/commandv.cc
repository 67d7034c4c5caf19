#include "loader/commandv.h"

#include "loader/print.h"
#include "loader/sys.h"

const char* GetEnv(char** envp, const char* name) {
  for (; *envp; ++envp) {
    const char* e = *envp;
    size_t i = 0;
    while (name[i] && e[i] == name[i]) ++i;
    if (!name[i] && e[i] == '=') return e + i + 1;
  }
  return 0;
}

bool AccessCommand(PathSearcher* ps, const char* element, size_t len) {
  if (len + ps->namelen + 2 > sizeof(ps->path)) return false;
  char* p = ps->path;
  MoveBytes(p, element, len);
  if (len && element[len - 1] != '/') p[len++] = '/';
  MoveBytes(p + len, ps->name, ps->namelen);
  p[len + ps->namelen] = 0;
  return SysAccess(p, kXOk, ps->os) == 0;
}

bool SearchPath(PathSearcher* ps) {
  const char* s = ps->syspath;
  for (;;) {
    size_t len = 0;
    while (s[len] && s[len] != ':') ++len;
    if (AccessCommand(ps, s, len)) return true;
    if (!s[len]) return false;
    s += len + 1;
  }
}

const char* Commandv(PathSearcher* ps, const char* name, const char* pathenv,
                     bool literal) {
  ps->name = name;
  ps->namelen = StrLen(name);
  if (!ps->namelen) return 0;
  if (literal) return name;
  for (size_t i = 0; i < ps->namelen; ++i) {
    if (name[i] == '/') return name;
  }
  ps->syspath = pathenv ? pathenv : "/bin:/usr/local/bin:/usr/bin";
  if (ps->namelen + 1 > sizeof(ps->path)) return 0;
  return SearchPath(ps) ? ps->path : 0;
}
