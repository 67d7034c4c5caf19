#include "image/build/statement.h"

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

std::string ScanStatement(const std::string& data, size_t from, size_t data_end,
                          size_t* end, bool* closed) {
  std::string out;
  size_t i = from;
  *closed = false;
  auto octal_at = [&](size_t k) { return k < data_end && IsOctalDigit(data[k]); };
  while (i + 4 <= data_end && out.size() < kStatementScanOutput) {
    char c = data[i];
    if (c == '\'') {
      ++i;
      *closed = true;
      break;
    }
    if (c == '\\' && octal_at(i + 1)) {
      unsigned value = 0;
      ++i;
      for (int n = 0; n < 3 && octal_at(i); ++n, ++i)
        value = value * 8 + static_cast<unsigned>(data[i] - '0');
      out += static_cast<char>(value & 0xFF);
      continue;
    }
    out += c;
    ++i;
  }
  *end = i;
  return out;
}

std::vector<uint8_t> DecodeStatementText(const std::string& text,
                                         size_t* consumed) {
  // Three bytes of padding lift the scan's rule about the data's last
  // bytes: the whole text is decoded.
  bool closed = false;
  std::string out = ScanStatement(text + std::string(3, '\0'), 0, text.size() + 3,
                                  consumed, &closed);
  return std::vector<uint8_t>(out.begin(), out.end());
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
