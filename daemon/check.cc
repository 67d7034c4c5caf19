// Report of a failed check. Written straight to fd 2 in one write, with a
// hint that addr2line turns into source lines, then the process dies of
// SIGABRT: no exit handlers, no cleanup, and a core file where the system
// keeps them. Nothing here allocates once the backtrace code is loaded.
#include "daemon/check.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "log/journal.h"
#include "log/line.h"
#include "log/log.h"
#include "runtime/symbols.h"

// Left out of the function-call trace, as the log code is: the report goes
// out on its own, in one write.
__attribute__((no_instrument_function)) void CheckFailed(const char* file, int line,
                                                         const char* cond) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  // Lines kept for a batch (LogBegin) come before the report, not never.
  LogEnd();

  static char buf[4097];  // static: a failing check may sit deep in a small stack
  Line l = LineIn(buf, sizeof(buf));
  // A broken assumption ends the daemon: critical, above the errors it
  // lives with.
  if (g_journal) LineStr(&l, "<2>");
  LineStr(&l, file);
  LinePut(&l, ":", 1);
  LineDigits(&l, static_cast<unsigned>(line), 10);
  LineStr(&l, ": \e[31;1munassert(");
  LineStr(&l, cond);
  LineStr(&l, ") failed\e[0m (addr2line -pifCe ");
  LineStr(&l, SymbolFile());  // the ELF file with the program's symbols
  // Frame 0 is this function; the caller comes first. Each return address
  // is shown less one, inside its call instruction: after a call that never
  // returns (as to this function) the return address is often the first
  // byte of the next function, and addr2line would name that one.
  void* frames[32];
  int count = backtrace(frames, 32);
  for (int i = 1; i < count; ++i) {
    LineStr(&l, " ");
    LineHex(&l, reinterpret_cast<uintptr_t>(frames[i]) - 1);
  }
  LineStr(&l, ")\n");
  if (LineFull(&l)) l.p[l.n - 1] = '\n';
  ssize_t rc = write(2, l.p, l.n);
  (void)rc;

  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigaction(SIGABRT, &sa, nullptr);
  sigset_t abrt;
  sigemptyset(&abrt);
  sigaddset(&abrt, SIGABRT);
  sigprocmask(SIG_UNBLOCK, &abrt, nullptr);
  raise(SIGABRT);
  _exit(128 + SIGABRT);  // only if the signal somehow did not end us
}
