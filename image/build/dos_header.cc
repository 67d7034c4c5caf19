#include "image/build/dos_header.h"

#include <cstring>

#include "image/io/le_bytes.h"

std::string MakeDosHeader(bool outer, uint32_t lfanew) {
  std::string h(kDosHeaderSize, '\0');
  std::memcpy(h.data(), kImageMagic, 8);  // e_magic, e_cblp, e_cp, e_crlc
  // e_cparhdr: two newlines outside, one inside; the first line of the file
  // then holds no zero byte, so shells don't take the file for binary.
  PutLe(&h, 0x08, outer ? 0x0A0A : 0x000A, 2);
  PutLe(&h, 0x0A, 0x1000, 2);  // e_minalloc
  PutLe(&h, 0x0C, 0xF800, 2);  // e_maxalloc
  PutLe(&h, 0x14, 0x0100, 2);  // e_ip
  PutLe(&h, 0x16, 0x0800, 2);  // e_cs
  PutLe(&h, 0x18, 0x0040, 2);  // e_lfarlc
  if (!outer) std::memcpy(h.data() + 0x24, kInnerOemTag, 2);
  std::string opener = std::string("' <<'") + (outer ? kOuterDelimiter : kInnerDelimiter) + "'\n";
  std::memcpy(h.data() + 0x28, opener.data(), opener.size());
  PutLe(&h, 0x3C, lfanew, 4);
  return h;
}

std::string MakeBootArea() {
  std::string b(kBootAreaEnd - kDosHeaderSize, '\0');
  auto at = [&](size_t file_offset) { return file_offset - kDosHeaderSize; };
  // cli; hlt; jmp back to the hlt. A machine booted from the image stops.
  const char stub[] = {'\xFA', '\xF4', '\xEB', '\xFD'};
  std::memcpy(b.data() + at(0x4A), stub, sizeof stub);
  size_t part = at(0x1BE);
  b[part + 0] = '\x80';  // active
  b[part + 1] = 0;       // first sector: head 0,
  b[part + 2] = 1;       // sector 1,
  b[part + 3] = 0;       // cylinder 0
  b[part + 4] = '\x7F';  // type
  b[part + 5] = '\xFF';  // last sector: every CHS bit set
  b[part + 6] = '\xFF';
  b[part + 7] = '\xFF';
  PutLe(&b, part + 8, 0, 4);            // first sector by number
  PutLe(&b, part + 12, 0xFFFFFFFF, 4);  // sector count
  b[at(0x1FE)] = '\x55';
  b[at(0x1FF)] = '\xAA';
  return b;
}

std::string MakeHereDocEnd(bool outer) {
  return std::string("\n") + (outer ? kOuterDelimiter : kInnerDelimiter) + "\n#'\"\n";
}

std::string CheckShellView(const std::string& head, bool outer) {
  const std::string delim = outer ? kOuterDelimiter : kInnerDelimiter;
  const size_t close_quote = 0x28;
  const size_t first_newline = 0x28 + 5 + delim.size() + 1;
  if (head.size() < kBootAreaEnd + 1 + delim.size() + 1)
    return "header is " + std::to_string(head.size()) +
           " bytes, expected at least the here-document";
  for (size_t i = 8; i < close_quote; ++i) {
    if (head[i] == '\'')
      return "offset " + HexString(i) + ": single quote inside the quoted value (7 to 0x28)";
  }
  if (head[close_quote] != '\'' || head[first_newline] != '\n')
    return "offset " + HexString(first_newline) + ": the first command does not end there";
  for (size_t i = close_quote + 1; i < first_newline; ++i) {
    if (head[i] == '\n')
      return "offset " + HexString(i) + ": newline before the end of the first command";
  }
  // Body lines run from after the first newline to the newline at 0x200.
  if (head[kBootAreaEnd] != '\n') return "offset 0x200: expected the newline that ends the body";
  size_t line = first_newline + 1;
  for (size_t i = line; i <= kBootAreaEnd; ++i) {
    if (head[i] != '\n') continue;
    if (head.compare(line, i - line, delim) == 0)
      return "offset " + HexString(line) + ": a line of the here-document is its delimiter";
    line = i + 1;
  }
  if (head.compare(kBootAreaEnd + 1, delim.size() + 1, delim + "\n") != 0)
    return "offset 0x201: expected the delimiter line";
  return "";
}
