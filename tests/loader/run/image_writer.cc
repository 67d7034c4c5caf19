#include "tests/loader/run/image_writer.h"

#include "tests/loader/run/elf_writer.h"

namespace zavtest {

std::string Octal3(uint8_t byte) {
  std::string s = "\\";
  s += static_cast<char>('0' + ((byte >> 6) & 7));
  s += static_cast<char>('0' + ((byte >> 3) & 7));
  s += static_cast<char>('0' + (byte & 7));
  return s;
}

std::string EscapeAll(std::string_view bytes) {
  std::string s;
  for (char c : bytes) s += Octal3(static_cast<uint8_t>(c));
  return s;
}

std::string Statement(std::string_view quoted) {
  return "printf '" + std::string(quoted) + "' >&7\n";
}

ImageParts SplitProgram(std::string_view program, uint64_t shift, uint64_t table_at) {
  ImageParts parts;
  parts.shift = shift;
  parts.table_at = table_at;
  parts.program = std::string(program);
  Ehdr h = DecodeEhdr(program);
  std::vector<Phdr> table = DecodePhdrs(program, h.phoff, h.phnum);
  for (Phdr& p : table) {
    if (p.type == kPtLoad) p.offset += shift;
  }
  h.phoff = table_at;
  parts.header = EncodeEhdr(h);
  parts.table = EncodePhdrs(table);
  return parts;
}

std::string AssembleImage(const ImageParts& parts, std::string_view magic, std::string_view text,
                          uint64_t text_at) {
  std::string image;
  PutBytes(image, 0, magic);
  PutBytes(image, text_at, text);
  PutBytes(image, parts.table_at, parts.table);
  PutBytes(image, parts.shift, parts.program);
  return image;
}

}  // namespace zavtest
