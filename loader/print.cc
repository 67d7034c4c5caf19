#include "loader/print.h"

#include <stdarg.h>
#include <stdint.h>

#include "loader/sys.h"

long Print(int os, int fd, const char* text, ...) {
  char buf[512];
  size_t n = 0;
  va_list ap;
  va_start(ap, text);
  for (const char* t = text; t; t = va_arg(ap, const char*)) {
    while (*t && n < sizeof(buf)) buf[n++] = *t++;
  }
  va_end(ap);
  return SysWrite(fd, buf, n, os);
}

void Pexit(int os, const char* subject, long result, const char* reason) {
  int r = (int)result;
  // Decimal of -r, written backwards; a positive r gets a minus sign.
  char num[16];
  char* p = num + sizeof(num);
  *--p = 0;
  long v = -(long)r;
  bool minus = v < 0;
  unsigned long u = minus ? -(unsigned long)v : (unsigned long)v;
  if (r) {
    do {
      *--p = (char)('0' + u % 10);
      u /= 10;
    } while (u);
    if (minus) *--p = '-';
  }
  Print(os, 2, "zav error: ", subject ? subject : "", subject ? ": " : "", reason,
        r ? " failed w/ errno " : "", p, "\n", (const char*)0);
  SysExit(127, os);
}

int StrCmp(const char* a, const char* b) {
  size_t i = 0;
  while (a[i] && a[i] == b[i]) ++i;
  return (unsigned char)a[i] - (unsigned char)b[i];
}

size_t StrLen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

void MoveBytes(void* dst, const void* src, size_t n) {
  char* d = (char*)dst;
  const char* s = (const char*)src;
  if (d > s) {
    // Backwards, so a source below an overlapping destination is read
    // before it is overwritten.
    while (n >= 8) {
      n -= 8;
      uint64_t w;
      __builtin_memcpy(&w, s + n, 8);
      __builtin_memcpy(d + n, &w, 8);
    }
    while (n) {
      --n;
      d[n] = s[n];
    }
    return;
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, s + i, 8);
    __builtin_memcpy(d + i, &w, 8);
  }
  for (; i < n; ++i) d[i] = s[i];
}
