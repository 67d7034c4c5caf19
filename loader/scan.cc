#include "loader/scan.h"

#include "loader/tryelf.h"

namespace {

bool StartsWith(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix) {
    if (*s != *prefix) return false;
  }
  return true;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

bool IsZavImage(const char* buf) {
  return StartsWith(buf, "MZqFpD='") || StartsWith(buf, "pqwhnx='") ||
         StartsWith(buf, "ZAVDBG='");
}

// The text is what the shell's printf would turn into bytes: plain bytes,
// and backslash escapes of one to three octal digits whose value is taken
// modulo 256. The last 3 bytes of the data are never decoded.
size_t DecodeStatement(const char* in, const char* in_end, char* out, const char** next) {
  size_t i = 0;
  while (in_end - in >= 4 && i < sizeof(ElfEhdrBuf)) {
    if (*in == '\'') {
      ++in;
      break;
    }
    if (*in == '\\' && IsOctal(in[1])) {
      ++in;
      unsigned v = 0;
      for (int k = 0; k < 3 && IsOctal(*in); ++k) v = v * 8 + (unsigned)(*in++ - '0');
      out[i++] = (char)(v & 255);
    } else {
      out[i++] = *in++;
    }
  }
  *next = in;
  return i;
}

const char* ScanImage(ElfPhdrBuf* phdrs, ElfEhdrBuf* header, size_t n, const char* path,
                      int fd, long* block, long* auxv, long pagesz, int os) {
  char* buf = header->buf;
  for (size_t p = 0; p + 8 <= n;) {
    if (!StartsWith(buf + p, "printf '")) {
      ++p;
      continue;
    }
    // The output starts at the buffer's beginning and never overtakes the
    // input, so decoding in place is safe.
    const char* next;
    size_t len = DecodeStatement(buf + p + 8, buf + n, buf, &next);
    if (len >= sizeof(ElfEhdr)) TryElf(phdrs, header, 0, path, fd, block, auxv, pagesz, os);
    // Two bytes on from the last byte consumed, so the byte after a
    // closing quote is never taken as the start of a statement.
    p = (size_t)(next - buf) + 1;
  }
  return TryElf(phdrs, header, 0, path, fd, block, auxv, pagesz, os);
}
