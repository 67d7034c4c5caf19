// A line of text put together piece by piece in a buffer that the caller
// owns, for the reports that must not allocate or take a lock: the traces'
// lines and the failed-check report. What does not fit is dropped, so a
// full line is the first size - 1 bytes of everything put into it, and the
// text always ends with a NUL.
#ifndef DROPMOAT_LOG_LINE_H_
#define DROPMOAT_LOG_LINE_H_

#include <cstddef>
#include <cstdint>

struct Line {
  char* p;      // the caller's buffer
  size_t size;  // its size in bytes, the NUL included (at least 1)
  size_t n;     // text so far, at most size - 1
};

// An empty line in buf.
Line LineIn(char* buf, size_t size);
// True when the text takes the whole buffer (and more may have been cut).
bool LineFull(const Line* l);

void LinePut(Line* l, const char* s, size_t len);
void LineStr(Line* l, const char* s);
// Digits of v in base (2..16, lower-case), no prefix.
void LineDigits(Line* l, uint64_t v, unsigned base);
// Signed decimal.
void LineDec(Line* l, long v);
// Hexadecimal after "0x"; octal after "0".
void LineHex(Line* l, uint64_t v);
void LineOct(Line* l, uint64_t v);

#endif
