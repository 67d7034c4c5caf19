#include "image/inspect/inspector.h"

#include <algorithm>

#include "image/build/dos_header.h"
#include "image/build/launcher.h"

namespace zavinfo {
namespace {

void PrintTable(FILE* out, std::vector<Region> t, uint64_t total, const std::string& b,
                uint64_t base) {
  std::stable_sort(t.begin(), t.end(),
                   [](const Region& x, const Region& y) { return x.offset < y.offset; });
  std::fprintf(out, "%-12s %-10s %-70s %s\n", "offset", "size", "region", "read by");
  if (total == 0) {
    for (const Region& r : t) total = std::max(total, r.offset + r.size);
  }
  uint64_t at = 0;
  for (const Region& r : t) {
    if (r.offset > at && at < total) {
      uint64_t n = std::min(r.offset, total) - at;
      bool zero = b.find_first_not_of('\0', base + at) >= base + at + n;
      std::fprintf(out, "%-12s %-10llu %-70s %s\n", HexString(at).c_str(),
                   static_cast<unsigned long long>(n), zero ? "zero bytes" : "bytes of no view",
                   "-");
    }
    std::fprintf(out, "%-12s %-10llu %-70s %s\n", HexString(r.offset).c_str(),
                 static_cast<unsigned long long>(r.size), r.name.c_str(), r.readers.c_str());
    at = std::max(at, r.offset + r.size);
  }
}

}  // namespace

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  return out;
}

uint64_t Decimal(const std::string& digits) {
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    if (v > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

bool IsMagic(const std::string& b, uint64_t off) {
  for (const char* m : kMagics)
    if (b.compare(off, 8, m) == 0) return true;
  return false;
}

void Inspector::Inner(uint64_t base) {
  inner_base_ = base;
  Line("");
  Line("==== inner header at " + HexString(base) +
       " (offsets below count from there unless marked)");
  Dos(base, false);
  uint64_t s0 = 0, s1 = 0;
  if (!Script(base, false, &s0, &s1)) return;
  std::vector<Statement> st = FindStatements(s0, s1, s1 + 4);
  Add(&inner_regions_, s0 - base, s1 - s0,
      "launcher script, inner generation; header statement at " +
          (st.empty() ? std::string("(none)") : HexString(st[0].offset - base)),
      "shells");
  if (st.size() != 1) {
    Broken(s0, "inner launcher script: expected one header statement, found " +
                   std::to_string(st.size()));
    return;
  }
  CheckStatement(st[0], b_.size());
  // The inner header is a whole image of its own when saved as a file: the
  // loader reads only its first 8192 bytes.
  Expect(st[0].end - base <= kScanLimit - 3, st[0].offset,
         "inner header statement at " + HexString(st[0].offset) +
             ": expected wholly inside the first 8192 bytes of the inner header (closing quote at "
             "inner offset 8188 or lower)");
  // A statement decodes to exactly one header.
  ElfHeader e;
  if (st[0].decoded.size() != kElfHeaderSize || !DecodeElfHeader(st[0].decoded, 0, &e)) return;
  DescribeHeader(st[0], e, "inner x86-64");
  ExpectEq(e.machine, kEmX86_64, st[0].offset, "inner header statement: e_machine");
  ExpectEq(e.flags & kEfZavModernMask, kEfZavModern, st[0].offset,
           "inner header statement: e_flags marker");
  std::vector<ElfPhdr> t = Table(base, e, "inner x86-64", &inner_regions_, true);
  for (const ElfPhdr& p : t) {
    if (p.type == kPtNote) {
      Notes(base, p.offset, p.filesz, false);
      Add(&inner_regions_, p.offset, p.filesz, "ELF notes", "kernels");
    }
  }
  // dd ... of="$t.$$" skip=N count=N bs=64 (loader copy), bs=8 skip=N count=N (Mach-O).
  auto copy = Numbers(s0, s1, "if=\"$o\" of=\"$t.$$\" ", "bs=64 ", 9);
  auto macho = Numbers(s0, s1, "bs=8 ", "conv=notrunc", 9);
  if (macho.size() == 2) {
    uint64_t off = macho[0].value * 8, size = macho[1].value * 8;
    Add(&inner_regions_, off, size, "Mach-O header", "older launcher (assimilation on macOS)");
    Macho(base + off, size, base, "inner");
  } else {
    Broken(s0,
           "inner launcher script: expected the Mach-O copy \"bs=8 skip=N count=N conv=notrunc\"");
  }
  if (copy.size() == 2 && macho.size() == 2) {
    InnerLauncherLayout lay;
    lay.statement = b_.substr(st[0].offset, st[0].end + 4 - st[0].offset);
    lay.loader_copy = {copy[0].value * 64, copy[1].value * 64};
    lay.macho = {macho[0].value * 8, macho[1].value * 8};
    LauncherScript want;
    std::string err;
    if (MakeInnerLauncher(lay, &want, &err)) SameScript(s0, s1, want.text, "inner launcher script");
  }
  if (copy.size() == 2) {
    uint64_t off = copy[0].value * 64, size = copy[1].value * 64;
    Add(&inner_regions_, off, size, "plain copy of the x86-64 loader and filler", "older launcher");
    Line("== inner loader copy at inner offset " + HexString(off) + " (" + std::to_string(off) +
         "), " + std::to_string(size) + " bytes copied");
    if (!members_.empty() && members_[0].role == "x86-64 loader") {
      const std::string& loader = members_[0].data;
      Expect(loader.size() <= size && Inside(base + off, loader.size()) &&
                 b_.compare(base + off, loader.size(), loader) == 0,
             base + off,
             "inner loader copy: expected the bytes of gzip member 1 decompressed (" +
                 std::to_string(loader.size()) + " bytes)");
    }
  } else {
    Broken(s0, "inner launcher script: expected the loader copy \"skip=N count=N bs=64\"");
  }
}

// The script in [start, end) against the one zavtool writes for the same
// statements and numbers, so that every branch, path, message and status is
// the one the generator's tests run. Reports the first line that differs.
void Inspector::SameScript(uint64_t start, uint64_t end, const std::string& want,
                           const std::string& label) {
  uint64_t n = std::min<uint64_t>(end - start, want.size()), i = 0;
  while (i < n && b_[start + i] == want[i]) ++i;
  if (i == want.size() && end - start == want.size()) return;
  if (i == want.size()) {
    Broken(
        start + i,
        label +
            ": expected its end here (the script zavtool writes for these statements and numbers)");
    return;
  }
  size_t from = want.rfind('\n', i == 0 ? 0 : i - 1);
  from = from == std::string::npos || i == 0 ? 0 : from + 1;
  size_t to = want.find('\n', from);
  std::string line = want.substr(from, to == std::string::npos ? std::string::npos : to - from);
  Broken(start + i, label + ": expected the line \"" + line +
                        "\" (the script zavtool writes for these statements and numbers)");
}

void Inspector::Run() {
  if (b_.size() < 0x400) {
    Broken(0, "expected an image of at least 1024 bytes, found " + std::to_string(b_.size()));
    return;
  }
  assimilated_ = HasElfMagic(b_, 0);
  // Assimilated on macOS: the Mach-O header (32 bytes and its commands)
  // covers the DOS header, the boot area and the here-document's end, and
  // the script after them is intact.
  if (U(0, 4) == 0xFEEDFACF)
    macho_assimilated_ = std::min<uint64_t>(32 + U(20, 4), 0x200 + MakeHereDocEnd(true).size());
  if (!assimilated_ && macho_assimilated_ == 0 && !IsMagic(b_, 0)) {
    Broken(0, "expected one of the magics \"MZqFpD='\", \"pqwhnx='\", \"ZAVDBG='\", found \"" +
                  Printable(b_.substr(0, 8)) + "\"");
    return;
  }
  // A program the linker wrote has its ELF header at 0 too, but neither the
  // launcher script after the boot area nor the inner header.
  if (assimilated_ && b_.compare(0x200, MakeHereDocEnd(true).size(), MakeHereDocEnd(true)) != 0 &&
      !(Inside(kInnerBase, 8) && IsMagic(b_, kInnerBase))) {
    Broken(0,
           "a plain ELF program, not a zav image: expected the here-document end at 0x200 and an "
           "image magic at " +
               HexString(kInnerBase) + ", found neither");
    return;
  }
  if (assimilated_) {
    Line(
        "== assimilated: the file starts with an ELF header (DOS header and first shell command "
        "gone)");
    Add(&regions_, 0, 64, "ELF header written by assimilation", "kernels");
    Add(&regions_, 0x40, 0x1C0, "real-mode start-up code, partition table, boot signature",
        "PC firmware");
  } else if (macho_assimilated_ != 0) {
    Line(
        "== assimilated on macOS: the file starts with the Mach-O header (DOS header, boot area "
        "and first shell command gone)");
    Add(&regions_, 0, macho_assimilated_, "Mach-O header written by assimilation", "macOS kernel");
  } else {
    Dos(0, true);
  }
  uint64_t s0 = 0, s1 = 0;
  if (!Script(0, true, &s0, &s1)) return;
  std::vector<Statement> st = FindStatements(0, s1, kScanLimit);
  std::string names;
  for (const Statement& s : st) names += (names.empty() ? "" : ", ") + HexString(s.offset);
  Add(&regions_, s0, s1 - s0, "launcher script, outer generation; header statements at " + names,
      "shells, loader");
  Line("== outer launcher script at " + HexString(s0) + ", " + std::to_string(s1 - s0) + " bytes");
  if (st.empty())
    Broken(s0, "outer launcher script: expected a header statement in the first 8192 bytes");
  bool have_x86 = false;
  for (const Statement& s : st) {
    CheckStatement(s, std::min<uint64_t>(kScanLimit, b_.size()));
    ElfHeader e;
    if (s.decoded.size() != kElfHeaderSize || !DecodeElfHeader(s.decoded, 0, &e)) continue;
    bool x86 = e.machine == kEmX86_64;
    if (!x86 && e.machine != kEmAarch64) {
      Broken(s.offset, "header statement at " + HexString(s.offset) +
                           ": e_machine: expected 62 or 183, found " + std::to_string(e.machine));
      continue;
    }
    Expect(x86 || have_x86, s.offset,
           "header statement at " + HexString(s.offset) + ": expected the x86-64 statement first");
    DescribeHeader(s, e, x86 ? "x86-64" : "aarch64");
    ExpectEq(e.flags, 0, s.offset,
             "header statement at " + HexString(s.offset) + ": e_flags of an outer statement");
    std::vector<ElfPhdr> t = Table(0, e, x86 ? "x86-64" : "aarch64", &regions_, x86);
    uint64_t lo = UINT64_MAX, hi = 0;
    for (const ElfPhdr& p : t) {
      if (p.type == kPtLoad && Inside(p.offset, p.filesz)) {  // others: Table said why
        lo = std::min(lo, p.offset);
        hi = std::max(hi, p.offset + p.filesz);
      }
      if (p.type == kPtNote && x86) {
        Notes(0, p.offset, p.filesz, true);
        Add(&regions_, p.offset, p.filesz, "ELF notes", "kernels");
      }
    }
    // The first x86-64 segment may map the outer header too; the program
    // itself begins with the inner header. The aarch64 table maps the outer
    // header with a load of its own.
    if (x86 && lo < kInnerBase) lo = kInnerBase;
    if (x86 && lo < hi)
      Add(&regions_, lo, hi - lo, "x86-64 program: inner header, code, read-only data, data",
          "every x86-64 reader");
    if (!x86) Aarch64Program(e, t);
    if (x86 && !have_x86 && lo < hi) program_start_ = lo;
    if (x86 && !have_x86) {
      for (const ElfPhdr& p : t)
        if (p.type == kPtLoad) x86_loads_.push_back(p);
    }
    have_x86 = have_x86 || x86;
  }
  if (assimilated_) {
    bool match = false;
    for (const Statement& s : st) match = match || s.decoded == b_.substr(0, 64);
    Expect(match, 0,
           "assimilated file: expected its first 64 bytes to be one of the header statements' "
           "headers");
  }
  Expect(have_x86, s0, "outer launcher script: expected an x86-64 header statement");
  auto macho = Numbers(s0, s1, "bs=1 ", "conv=notrunc", 11);
  if (macho.size() == 2) {
    Add(&regions_, macho[0].value, macho[1].value, "Mach-O header for x86-64",
        "launcher (assimilation on macOS)");
    Macho(macho[0].value, macho[1].value, 0, "outer");
    if (macho_assimilated_ != 0)
      Expect(macho[1].value == macho_assimilated_ && Inside(macho[0].value, macho[1].value) &&
                 b_.compare(0, macho[1].value, b_, macho[0].value, macho[1].value) == 0,
             0,
             "assimilated file: expected its first " + std::to_string(macho[1].value) +
                 " bytes to be the Mach-O header at " + HexString(macho[0].value));
  } else {
    Broken(s0,
           "outer launcher script: expected the Mach-O copy \"bs=1 skip=N count=N conv=notrunc\"");
  }
  // A statement of the script that the loader's scan cannot reach.
  for (const Statement& s : FindStatements(s0, s1, s1 + 4)) {
    bool reached = false;
    for (const Statement& t : st) reached = reached || t.offset == s.offset;
    if (!reached)
      Broken(s.offset,
             "header statement at " + HexString(s.offset) +
                 ": expected wholly inside the first 8192 bytes (closing quote at 8188 or lower)");
  }
  Members(s0, s1);
  OuterLauncherLayout lay;
  for (const Statement& s : st) {
    ElfHeader e;
    if (!s.closed || s.decoded.size() != kElfHeaderSize || !DecodeElfHeader(s.decoded, 0, &e))
      continue;
    std::string& text = e.machine == kEmX86_64 ? lay.x86_64_statement : lay.aarch64_statement;
    if (text.empty()) text = b_.substr(s.offset, s.end + 4 - s.offset);
  }
  if (macho.size() == 2) lay.macho = {macho[0].value, macho[1].value};
  for (const Member& m : members_) {
    LauncherRange* r = m.role == "x86-64 loader"    ? &lay.loader_x86_64
                       : m.role == "aarch64 loader" ? &lay.loader_aarch64
                                                    : &lay.apple_source;
    if (r->size == 0) *r = {m.offset, m.size};
  }
  LauncherScript want;
  std::string err;
  // What cannot be generated was reported above: a statement or a number is missing.
  if (MakeOuterLauncher(lay, &want, &err)) SameScript(s0, s1, want.text, "outer launcher script");
  bool inner = Inside(kInnerBase, 0x400) && IsMagic(b_, kInnerBase);
  if (!inner)
    Broken(kInnerBase, "inner header: expected an image magic at " + HexString(kInnerBase));
  Expect(program_start_ == kInnerBase, kInnerBase,
         "x86-64 program: expected its segments to begin with the inner header at " +
             HexString(kInnerBase));
  if (inner) inner_base_ = kInnerBase;
  if (!assimilated_ && b_.compare(0, 2, "MZ") == 0) Pe(U(0x3C, 4));
  if (inner) Inner(kInnerBase);
  Store();
}

void Inspector::Print(FILE* out) const {
  std::fprintf(out, "%s: %zu bytes\n\n", path_.c_str(), b_.size());
  PrintTable(out, regions_, b_.size(), b_, 0);
  if (!inner_regions_.empty()) {
    std::fprintf(out, "\ninner header at %s (offsets from its start):\n",
                 HexString(inner_base_).c_str());
    PrintTable(out, inner_regions_, 0, b_, inner_base_);
  }
  std::fprintf(out, "\n%s", details_.c_str());
  if (problems_.empty()) std::fprintf(out, "\nevery checked rule holds\n");
}

}  // namespace zavinfo
