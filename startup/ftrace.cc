// Function-call trace: one log line per call of the daemon's own code, the
// callee named from the program's symbol table and indented by call depth.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "log/log.h"
#include "runtime/symtab.h"
#include "startup/trace.h"

namespace {

const void* g_table;
int g_depth;
bool g_busy;  // the trace's own calls (log output, timestamp) are not traced

// The readable part of a mangled C++ name, without allocating: "_Z7GetOptsiPPc"
// gives "GetOpts", "_ZN1a1bEv" gives "a::b". Other names are kept as they are.
__attribute__((no_instrument_function)) void Demangle(const char* s, char* out,
                                                      size_t cap) {
  size_t n = 0;
  const char* p = s;
  bool ok = p[0] == '_' && p[1] == 'Z';
  if (ok) {
    p += 2;
    if (*p == 'L') ++p;
    bool nested = *p == 'N';
    if (nested) ++p;
    while (ok && *p >= '0' && *p <= '9') {
      size_t len = 0;
      while (*p >= '0' && *p <= '9') len = len * 10 + (*p++ - '0');
      if (len == 0 || strnlen(p, len) < len) {
        ok = false;
        break;
      }
      if (n && n + 2 < cap) out[n++] = ':', out[n++] = ':';
      static const char kAnon[] = "_GLOBAL__N_1";
      const char* part = p;
      size_t partlen = len;
      if (len == sizeof(kAnon) - 1 && !memcmp(p, kAnon, len)) {
        part = "(anonymous namespace)";
        partlen = strlen(part);
      }
      for (size_t i = 0; i < partlen && n + 1 < cap; ++i) out[n++] = part[i];
      p += len;
      if (!nested) break;
    }
    ok = ok && n > 0;
  }
  if (!ok) {
    n = strnlen(s, cap - 1);
    memcpy(out, s, n);
  }
  out[n] = '\0';
}

__attribute__((no_instrument_function)) void Enter(void* fn, void*) {
  if (g_busy) return;
  g_busy = true;
  int saved = errno;
  static const char kSpaces[] = "                                        ";
  int depth = g_depth < 20 ? g_depth : 20;
  const char* name = SymtabName(g_table, reinterpret_cast<uintptr_t>(fn), nullptr);
  char plain[256];
  Demangle(name ? name : "?", plain, sizeof(plain));
  LogPrint("%s ftrace %s%s\n", GetTimestamp(), kSpaces + sizeof(kSpaces) - 1 - 2 * depth,
           plain);
  ++g_depth;
  errno = saved;
  g_busy = false;
}

__attribute__((no_instrument_function)) void Exit(void*, void*) {
  if (g_busy) return;
  if (g_depth > 0) --g_depth;
}

}  // namespace

__attribute__((no_instrument_function)) void FtraceStart(const void* table) {
  g_table = table;
  g_ftrace_exit = Exit;
  g_ftrace_enter = Enter;
}
