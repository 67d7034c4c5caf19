// The shell view: DOS headers and the here-document that hides them, the
// launcher scripts, their header statements and layout numbers.
#include "image/inspect/inspector.h"

#include <utility>

#include "image/build/dos_header.h"
#include "image/build/statement.h"

namespace zavinfo {

void Inspector::Dos(uint64_t base, bool outer) {
  const char* gen = outer ? "outer" : "inner";
  std::vector<Region>* table = outer ? &regions_ : &inner_regions_;
  uint64_t rel = outer ? 0 : base;
  Add(table, base - rel, 64,
      std::string(gen) + " DOS header: magic, DOS fields, here-document opener, e_lfanew",
      outer ? "Windows, shells, loader, run time" : "shells, loader (when it starts a file)");
  Add(table, base - rel + 0x40, 0x1C0, "real-mode start-up code, partition table, boot signature",
      "PC firmware");
  Line("== " + std::string(gen) + " DOS header at " + HexString(base) + ": magic \"" +
       Printable(b_.substr(base, 8)) + "\"");
  if (b_.compare(base, 2, "MZ") != 0) {
    Line("   (no DOS signature: not a Windows executable)");
    return;
  }
  struct Field {
    const char* name;
    uint64_t off;
    int width;
    uint64_t outer_want, inner_want;
  };
  const Field fields[] = {
      {"e_cparhdr", 0x08, 2, 0x0A0A, 0x000A},
      {"e_minalloc", 0x0A, 2, 0x1000, 0x1000},
      {"e_maxalloc", 0x0C, 2, 0xF800, 0xF800},
      {"e_ss", 0x0E, 2, 0, 0},
      {"e_sp", 0x10, 2, 0, 0},
      {"e_csum", 0x12, 2, 0, 0},
      {"e_ip", 0x14, 2, 0x0100, 0x0100},
      {"e_cs", 0x16, 2, 0x0800, 0x0800},
      {"e_lfarlc", 0x18, 2, 0x0040, 0x0040},
      {"e_ovno", 0x1A, 2, 0, 0},
      {"e_oeminfo", 0x26, 2, 0, 0},
  };
  for (const Field& f : fields) {
    uint64_t v = U(base + f.off, f.width);
    Line("   " + std::string(f.name) + " = " + HexString(v));
    ExpectEq(v, outer ? f.outer_want : f.inner_want, base + f.off,
             std::string(gen) + " DOS " + f.name);
  }
  Expect(U(base + 0x1C, 8) == 0, base + 0x1C, std::string(gen) + " DOS e_res: expected zero bytes");
  if (outer) ExpectEq(U(0x24, 2), 0, 0x24, "outer DOS e_oemid");
  uint64_t lfanew = U(base + 0x3C, 4);
  Line("   e_lfanew = " + HexString(lfanew) +
       (outer ? " (the PE header)" : " (inner offset of the PE header)"));
  if (!outer) {
    uint64_t outer_lfanew = U(0x3C, 4);
    if (b_.compare(0, 2, "MZ") == 0)
      ExpectEq(base + lfanew, outer_lfanew, base + 0x3C,
               "inner e_lfanew: expected to name the PE header the outer one names");
  }
  ExpectEq(U(base + 0x1FE, 2), 0xAA55, base + 0x1FE, std::string(gen) + " boot signature");
  if (!outer && macho_assimilated_ == 0) {
    Expect(b_.compare(base + 0x40, 0x1C0, b_, 0x40, 0x1C0) == 0, base + 0x40,
           "inner boot area: expected the same bytes as the outer header's 0x40 to 0x1ff");
  }
  std::string head = b_.substr(base, std::min<uint64_t>(b_.size() - base, 0x400));
  std::string shell = CheckShellView(head, outer);
  if (!shell.empty()) Broken(base, std::string(gen) + " shell view: " + shell);
}

// Finds the script after the here-document's end: [start, end) from the
// empty line or first command to the end of its last line.
bool Inspector::Script(uint64_t base, bool outer, uint64_t* start, uint64_t* end) {
  std::string hd = MakeHereDocEnd(outer);
  uint64_t at = base + 0x200;
  // The part of it that a Mach-O header copied over the start replaced.
  uint64_t lost = outer ? std::max(at, macho_assimilated_) - at : 0;
  if (b_.compare(at + lost, hd.size() - lost, hd, lost, hd.size() - lost) != 0) {
    Broken(at,
           std::string(outer ? "outer" : "inner") +
               " here-document end: expected the delimiter line and the comment line \"#'\\\"\"");
    return false;
  }
  std::vector<Region>* table = outer ? &regions_ : &inner_regions_;
  uint64_t rel = outer ? 0 : base;
  if (lost < hd.size())
    Add(table, at + lost - rel, hd.size() - lost,
        "end of the here-document (delimiter line) and a comment line", "shells");
  *start = at + hd.size();
  // The outer script ends with the "lacks support" exit, the inner one with
  // a bare exit after the replacement by the native copy.
  const std::string last = outer ? "\nexit 127\n" : "\nexec \"$t\" \"$@\"\nexit\n";
  size_t p = b_.find(last, *start);
  if (p == std::string::npos || p - *start > 0x10000) {
    Broken(*start, std::string(outer ? "outer" : "inner") + " launcher script: no last line \"" +
                       last.substr(1, last.size() - 2) + "\" found");
    return false;
  }
  *end = p + last.size();
  return true;
}

// The loader's header scan over [from, to), reading no further than limit.
std::vector<Statement> Inspector::FindStatements(uint64_t from, uint64_t to, uint64_t limit) {
  std::vector<Statement> found;
  limit = std::min<uint64_t>(limit, b_.size());
  for (uint64_t p = from; p + 8 <= to && p + 8 <= limit;) {
    if (b_.compare(p, 8, "printf '") != 0) {
      ++p;
      continue;
    }
    Statement s{p, 0, false, ""};
    s.decoded = ScanStatement(b_, p + 8, limit, &s.end, &s.closed);
    found.push_back(s);
    p = s.end + 1;  // two bytes after the last one consumed
  }
  return found;
}

void Inspector::CheckStatement(const Statement& s, uint64_t limit) {
  std::string where = "header statement at " + HexString(s.offset);
  if (!s.closed) {
    Broken(s.offset, where + ": expected its closing quote at or before " + HexString(limit - 4) +
                         " (decoding stops 3 bytes before the end of the first " +
                         std::to_string(limit) + " bytes)");
    return;
  }
  if (s.decoded.size() != kElfHeaderSize)
    Broken(s.offset,
           where + ": expected 64 decoded bytes, found " + std::to_string(s.decoded.size()));
  std::string text = b_.substr(s.offset + 8, s.end - s.offset - 8);
  std::string why = CheckStatementText(text);
  if (!why.empty())
    Broken(s.offset + 8, where + ": printf and the loader decode it differently: " + why);
  Expect(b_.compare(s.end, 5, " >&7\n") == 0, s.end,
         where + ": expected \" >&7\" and the end of the line after the closing quote");
}

namespace {

// One field of a layout number at b_[at]: digits, then spaces.
std::string FieldAt(const std::string& b, uint64_t at, uint64_t end) {
  uint64_t i = at;
  while (i < end && b[i] >= '0' && b[i] <= '9') ++i;
  if (i == at) return "";
  while (i < end && b[i] == ' ') ++i;
  return b.substr(at, i - at);
}

}  // namespace

// The pairs of layout numbers in [start, end) written as
// <before>skip=N count=N <after>, each number checked to fill its field of
// `width` digits and spaces.
std::vector<ScriptNumber> Inspector::Numbers(uint64_t start, uint64_t end,
                                             const std::string& before, const std::string& after,
                                             int width) {
  std::vector<ScriptNumber> out;
  const std::string head = before + "skip=";
  for (size_t p = b_.find(head, start); p != std::string::npos && p + head.size() <= end;
       p = b_.find(head, p + 1)) {
    uint64_t skip_at = p + head.size();
    std::string skip = FieldAt(b_, skip_at, end);
    uint64_t count_at = skip_at + skip.size() + 6;
    if (skip.empty() || b_.compare(skip_at + skip.size(), 6, "count=") != 0) continue;
    std::string count = FieldAt(b_, count_at, end);
    if (count.empty() || count_at + count.size() + after.size() > end ||
        b_.compare(count_at + count.size(), after.size(), after) != 0)
      continue;
    for (auto [field, at] : {std::pair{skip, skip_at}, std::pair{count, count_at}}) {
      out.push_back({Decimal(field), at});
      // The field's last space is what parts the number from the next operand.
      Expect(field.size() == static_cast<size_t>(width) && field.back() == ' ', at,
             "launcher script: layout number \"" + field.substr(0, field.find(' ')) +
                 "\": expected digits and at least one space, " + std::to_string(width) +
                 " characters wide, found " + std::to_string(field.size()));
    }
  }
  return out;
}

}  // namespace zavinfo
