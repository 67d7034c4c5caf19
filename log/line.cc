// The line builder. It only touches the caller's buffer and its own stack,
// so signal handlers and the system-call wrappers may use it.
#include "log/line.h"

#include <cstring>

Line LineIn(char* buf, size_t size) {
  buf[0] = '\0';
  return Line{buf, size, 0};
}

bool LineFull(const Line* l) { return l->n + 1 == l->size; }

void LinePut(Line* l, const char* s, size_t len) {
  size_t room = l->size - 1 - l->n;
  if (len > room) len = room;
  memcpy(l->p + l->n, s, len);
  l->n += len;
  l->p[l->n] = '\0';
}

void LineStr(Line* l, const char* s) { LinePut(l, s, strlen(s)); }

void LineDigits(Line* l, uint64_t v, unsigned base) {
  char d[64];
  size_t i = sizeof(d);
  do {
    d[--i] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  LinePut(l, d + i, sizeof(d) - i);
}

void LineDec(Line* l, long v) {
  // The magnitude is taken as unsigned: -LONG_MIN does not fit a long.
  if (v < 0) LinePut(l, "-", 1);
  LineDigits(l, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 10);
}

void LineHex(Line* l, uint64_t v) {
  LinePut(l, "0x", 2);
  LineDigits(l, v, 16);
}

void LineOct(Line* l, uint64_t v) {
  LinePut(l, "0", 1);
  LineDigits(l, v, 8);
}
