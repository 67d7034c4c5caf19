// What runs between the C library's start-up and the daemon's main: the
// tracing flags come off the argument vector, and everything that must not
// happen later (from a signal handler, or after daemon() changed directory
// away from a relative image path) is loaded now: the program's own store,
// its zone, and, for --ftrace, its symbol table.
#include <unistd.h>

#include "runtime/symbols.h"
#include "startup/trace.h"
#include "runtime/tz.h"
#include "runtime/zipstore.h"

extern "C" int __real_main(int argc, char** argv, char** envp);
extern "C" int __wrap_main(int argc, char** argv, char** envp);

extern "C" int __wrap_main(int argc, char** argv, char** envp) {
  bool strace = false, ftrace = false;
  argc = TakeTraceFlags(argc, argv, &strace, &ftrace);
  ZipOpenSelf();
  SymbolFile();
  TzInit();
  if (ftrace) {
    const void* table = SymbolTable();
    if (table) {
      FtraceStart(table);
    } else {
      static const char kMsg[] = "error: --ftrace failed to open symbol table\n";
      ssize_t rc = write(2, kMsg, sizeof(kMsg) - 1);
      (void)rc;
    }
  }
  g_strace = strace;
  return __real_main(argc, argv, envp);
}
