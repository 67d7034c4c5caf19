/* The texts of errno values and signals, word for word glibc's (they end
 * up in the daemon's log lines): errtext_table.inc is written from glibc's
 * own functions by errtext_gen.c. Numbers are the contract's, Linux's. */
#include "base/libc.h"
#include "base/errtext_table.inc"

/* Real-time signals as glibc numbers them: from its SIGRTMIN, 34 (it keeps
 * 32 and 33 for itself), to the kernel's last, 64. */
enum { kRtFirst = 34, kRtLast = 64 };

/* The text of a number the tables do not know, as glibc words it. Kept in
 * one static buffer, as glibc's strerror and strsignal do for theirs. */
static char* Numbered(const char* what, int n) {
  static char buf[40];
  BASE(snprintf)(buf, sizeof(buf), "%s %d", what, n);
  return buf;
}

const char* BASE(strerrorname_np)(int errnum) {
  if (errnum < 0 || errnum >= kErrnoCount) return NULL;
  return kErrnoName[errnum];
}

const char* BASE(strerrordesc_np)(int errnum) {
  if (errnum < 0 || errnum >= kErrnoCount) return NULL;
  return kErrnoText[errnum];
}

char* BASE(strerror)(int errnum) {
  const char* text = BASE(strerrordesc_np)(errnum);
  if (text) return (char*)text;
  return Numbered("Unknown error", errnum);
}

char* BASE(strsignal)(int sig) {
  if (sig >= 0 && sig < kSignalCount && kSignalText[sig]) return (char*)kSignalText[sig];
  if (sig >= kRtFirst && sig <= kRtLast) return Numbered("Real-time signal", sig - kRtFirst);
  return Numbered("Unknown signal", sig);
}
