/* The texts of errno values and signals, word for word glibc's (they end
 * up in the daemon's log lines): errtext_table.inc is written from glibc's
 * own functions by errtext_gen.c. Numbers are the contract's, Linux's. */
#include "base/libc.h"
#include "base/errtext_table.inc"

/* Real-time signals as glibc numbers them: from its SIGRTMIN, 34 (it keeps
 * 32 and 33 for itself), to the kernel's last, 64. */
enum { kRtFirst = 34, kRtLast = 64 };

/* The text of a number the tables do not know, as glibc words it, into a
 * static buffer of the function's own, as glibc keeps one for each. */
static char* Numbered(char* buf, size_t size, const char* what, int n) {
  BASE(snprintf)(buf, size, "%s %d", what, n);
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
  static char buf[40];
  if (text) return (char*)text;
  return Numbered(buf, sizeof(buf), "Unknown error", errnum);
}

char* BASE(strsignal)(int sig) {
  static char buf[40];
  if (sig >= 0 && sig < kSignalCount && kSignalText[sig]) return (char*)kSignalText[sig];
  if (sig >= kRtFirst && sig <= kRtLast) {
    return Numbered(buf, sizeof(buf), "Real-time signal", sig - kRtFirst);
  }
  return Numbered(buf, sizeof(buf), "Unknown signal", sig);
}
