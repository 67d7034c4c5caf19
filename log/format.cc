// Formatter behind LogPrint and FormatIp. Async-signal-safe: it only touches
// the caller's buffer and its own stack.
#include "log/format.h"

#include <cstddef>
#include <cstdint>

namespace {

// Output that stops taking bytes at its limit and remembers that it did.
struct Out {
  char* p;
  int limit;  // bytes that may be stored (size - 1, room for the NUL)
  int n;
  bool cut;
};

void Put(Out* o, char c) {
  if (o->n < o->limit) {
    o->p[o->n++] = c;
  } else {
    o->cut = true;
  }
}

void PutStr(Out* o, const char* s) {
  for (; *s; ++s) Put(o, *s);
}

void PutUnsigned(Out* o, uint64_t v, unsigned base) {
  char digits[24];
  int i = 0;
  do {
    digits[i++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v);
  while (i) Put(o, digits[--i]);
}

void PutSigned(Out* o, int64_t v) {
  if (v < 0) {
    Put(o, '-');
    PutUnsigned(o, 0 - static_cast<uint64_t>(v), 10);
  } else {
    PutUnsigned(o, static_cast<uint64_t>(v), 10);
  }
}

void PutOctalEscape(Out* o, unsigned char c) {
  Put(o, '\\');
  Put(o, static_cast<char>('0' + (c >> 6)));
  Put(o, static_cast<char>('0' + ((c >> 3) & 7)));
  Put(o, static_cast<char>('0' + (c & 7)));
}

// Length of the well-formed UTF-8 character at s (1 to 4), or 0 when the
// bytes there are not one: overlong forms, surrogates and values above
// U+10FFFF are refused as well as broken sequences.
int Utf8Length(const unsigned char* s) {
  unsigned char c = s[0];
  int len;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

void PutQuoted(Out* o, const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  Put(o, '"');
  while (*s) {
    unsigned char c = *s;
    if (c == '"' || c == '\\') {
      Put(o, '\\');
      Put(o, static_cast<char>(c));
      ++s;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      Put(o, '\\');
      Put(o, c == '\t' ? 't' : c == '\n' ? 'n' : 'r');
      ++s;
    } else if (c < 0x20 || c == 0x7F) {
      PutOctalEscape(o, c);
      ++s;
    } else if (c < 0x80) {
      Put(o, static_cast<char>(c));
      ++s;
    } else {
      int len = Utf8Length(s);
      // U+0080..U+009F are C1 controls; a terminal may act on them.
      if (len == 0 || (len == 2 && c == 0xC2 && s[1] < 0xA0)) len = 0;
      if (len == 0) {
        PutOctalEscape(o, c);
        ++s;
      } else {
        for (int i = 0; i < len; ++i) Put(o, static_cast<char>(s[i]));
        s += len;
      }
    }
  }
  Put(o, '"');
}

// Rewrites the end of a cut output: dots in place of a split character,
// then "..." and the format's final newline.
int FinishCut(Out* o, bool newline) {
  int end = o->limit - 3 - (newline ? 1 : 0);
  unsigned char* b = reinterpret_cast<unsigned char*>(o->p);
  int start = end;
  while (start > 0 && end - start < 3 && (b[start - 1] & 0xC0) == 0x80) --start;
  if (start > 0 && b[start - 1] >= 0xC0) {
    --start;
    unsigned char lead = b[start];
    int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (end - start < need) {
      for (int i = start; i < end; ++i) b[i] = '.';
    }
  }
  int n = end;
  for (int i = 0; i < 3; ++i) o->p[n++] = '.';
  if (newline) o->p[n++] = '\n';
  return n;
}

}  // namespace

int FormatV(char* buf, int size, const char* fmt, va_list va) {
  Out o = {buf, size - 1, 0, false};
  const char* f = fmt;
  while (*f) {
    if (*f != '%') {
      Put(&o, *f++);
      continue;
    }
    const char* start = f++;
    if (*f == '%') {
      Put(&o, '%');
      ++f;
    } else if (*f == 's') {
      const char* s = va_arg(va, const char*);
      PutStr(&o, s ? s : "(null)");
      ++f;
    } else if (f[0] == '#' && f[1] == 's') {
      const char* s = va_arg(va, const char*);
      if (s) {
        PutQuoted(&o, s);
      } else {
        PutStr(&o, "(null)");
      }
      f += 2;
    } else if (*f == 'd') {
      PutSigned(&o, va_arg(va, int));
      ++f;
    } else if (f[0] == 'l' && f[1] == 'd') {
      PutSigned(&o, va_arg(va, long));
      f += 2;
    } else if (*f == 'o') {
      PutUnsigned(&o, va_arg(va, unsigned), 8);
      ++f;
    } else if (*f == 'x') {
      PutUnsigned(&o, va_arg(va, unsigned), 16);
      ++f;
    } else if (f[0] == 'h' && f[1] == 'h' && f[2] == 'u') {
      PutUnsigned(&o, va_arg(va, unsigned) & 0xFF, 10);
      f += 3;
    } else {
      // Unknown: copy the percent sign; the rest follows as plain text.
      Put(&o, *start);
    }
  }
  int n = o.n;
  if (o.cut) {
    bool newline = f != fmt && f[-1] == '\n';
    n = FinishCut(&o, newline);
  }
  buf[n] = '\0';
  return n;
}

int Format(char* buf, int size, const char* fmt, ...) {
  va_list va;
  va_start(va, fmt);
  int n = FormatV(buf, size, fmt, va);
  va_end(va);
  return n;
}
