// Report of a failed check. Written straight to fd 2 in one write, with a
// hint that addr2line turns into source lines, then the process dies of
// SIGABRT: no exit handlers, no cleanup, and a core file where the system
// keeps them. Nothing here allocates once the backtrace code is loaded.
#include "daemon/check.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "runtime/symbols.h"

namespace {

struct Line {
  char p[4096];
  size_t n;
};

void Add(Line* l, const char* s, size_t len) {
  if (len > sizeof(l->p) - l->n) len = sizeof(l->p) - l->n;
  memcpy(l->p + l->n, s, len);
  l->n += len;
}

void AddStr(Line* l, const char* s) {
  Add(l, s, strlen(s));
}

void AddNumber(Line* l, uint64_t v, unsigned base) {
  char digits[24];
  int i = sizeof(digits);
  do {
    digits[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  Add(l, digits + i, sizeof(digits) - i);
}

}  // namespace

void CheckFailed(const char* file, int line, const char* cond) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);

  static Line l;  // static: a failing check may sit deep in a small stack
  l.n = 0;
  AddStr(&l, file);
  Add(&l, ":", 1);
  AddNumber(&l, static_cast<unsigned>(line), 10);
  AddStr(&l, ": \e[31;1munassert(");
  AddStr(&l, cond);
  AddStr(&l, ") failed\e[0m (addr2line -pifCe ");
  AddStr(&l, SymbolFile());  // the ELF file with the program's symbols
  // Frame 0 is this function; the caller comes first. Each return address
  // is shown less one, inside its call instruction: after a call that never
  // returns (as to this function) the return address is often the first
  // byte of the next function, and addr2line would name that one.
  void* frames[32];
  int count = backtrace(frames, 32);
  for (int i = 1; i < count; ++i) {
    AddStr(&l, " 0x");
    AddNumber(&l, reinterpret_cast<uintptr_t>(frames[i]) - 1, 16);
  }
  AddStr(&l, ")\n");
  if (l.n == sizeof(l.p)) l.p[l.n - 1] = '\n';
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
