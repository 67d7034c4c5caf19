#include "image/statement.h"

namespace {

bool IsOctalDigit(int c) { return c >= '0' && c <= '7'; }

// Printable ASCII that both printf and the loader take as itself.
bool IsPlain(uint8_t c) {
  return c >= 0x20 && c <= 0x7E && c != '\\' && c != '\'' && c != '%';
}

// Header bytes whose values follow the layout: e_entry, e_phoff, e_shoff
// (24..47), e_flags (48..51) and e_phnum (56..57).
bool IsLayoutByte(size_t i) {
  return (i >= 24 && i < 52) || i == 56 || i == 57;
}

std::string Octal(uint8_t c, bool three_digits) {
  char buf[5];
  buf[0] = '\\';
  buf[1] = static_cast<char>('0' + ((c >> 6) & 7));
  buf[2] = static_cast<char>('0' + ((c >> 3) & 7));
  buf[3] = static_cast<char>('0' + (c & 7));
  if (three_digits) return std::string(buf, 4);
  std::string s = "\\";
  if (c >= 64) s += buf[1];
  if (c >= 8) s += buf[2];
  s += buf[3];
  return s;
}

}  // namespace

std::string EncodeHeaderStatement(const uint8_t header[kStatementHeaderSize]) {
  bool plain[kStatementHeaderSize];
  for (size_t i = 0; i < kStatementHeaderSize; ++i)
    plain[i] = !IsLayoutByte(i) && IsPlain(header[i]);
  // printf would take a format that begins with "-" for an option.
  if (header[0] == '-') plain[0] = false;
  std::string s = "printf '";
  for (size_t i = 0; i < kStatementHeaderSize; ++i) {
    if (plain[i]) {
      s += static_cast<char>(header[i]);
      continue;
    }
    // A plain octal digit right after a short escape would join it.
    bool next_is_digit = i + 1 < kStatementHeaderSize && plain[i + 1] &&
                         IsOctalDigit(header[i + 1]);
    s += Octal(header[i], IsLayoutByte(i) || next_is_digit);
  }
  s += "' >&7";
  return s;
}

std::vector<uint8_t> DecodeStatementText(const std::string& text,
                                         size_t* consumed) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\'') {
      ++i;
      *consumed = i;
      return out;
    }
    if (c == '\\' && i + 1 < text.size() && IsOctalDigit(text[i + 1])) {
      unsigned value = 0;
      size_t n = 0;
      ++i;
      while (n < 3 && i < text.size() && IsOctalDigit(text[i])) {
        value = value * 8 + static_cast<unsigned>(text[i] - '0');
        ++i;
        ++n;
      }
      out.push_back(static_cast<uint8_t>(value & 0xFF));
      continue;
    }
    out.push_back(c);
    ++i;
  }
  *consumed = i;
  return out;
}

std::string CheckStatementText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] != '\'') {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      size_t n = 0;
      while (n < 3 && i + 1 + n < text.size() && IsOctalDigit(text[i + 1 + n]))
        ++n;
      if (n == 0)
        return "byte " + std::to_string(i) +
               ": backslash not followed by an octal digit";
      i += 1 + n;
      continue;
    }
    if (i == 0 && c == '-') return "byte 0: a leading \"-\" makes printf read an option";
    if (!IsPlain(c))
      return "byte " + std::to_string(i) + ": 0x" +
             std::string(1, "0123456789abcdef"[c >> 4]) +
             std::string(1, "0123456789abcdef"[c & 15]) +
             " is not a plain printable character";
    ++i;
  }
  if (i == text.size()) return "no closing quote";
  return "";
}
