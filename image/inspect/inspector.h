// The inspector behind zavtool info: every view of an image as a table of
// regions (offset, size, region, who reads it), the decoded headers of each
// view, and a check of every rule of the format that can be checked from
// the file alone. A broken rule is one message naming the file, the offset
// and what was expected there.
//
// Nothing is taken from a fixed layout: the header statements are found the
// way the loader finds them, the program header tables through their
// e_phoff, the gzip members and Mach-O headers through the layout numbers in
// the launcher scripts, the PE header through e_lfanew, the inner header at
// 64 KiB, the store through its end record.
#ifndef DROPMOAT_IMAGE_INSPECT_INSPECTOR_H_
#define DROPMOAT_IMAGE_INSPECT_INSPECTOR_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "image/io/elf64.h"
#include "image/io/le_bytes.h"
#include "image/io/read_file.h"
#include "runtime/zipstore.h"

namespace zavinfo {

constexpr uint64_t kScanLimit = 8192;     // what the loader reads and scans
constexpr uint64_t kInnerBase = 0x10000;  // the outer header fills the first 64 KiB
constexpr uint64_t kX86Bias = 0x3F0000;   // address = file offset + bias

const char* const kMagics[] = {"MZqFpD='", "pqwhnx='", "ZAVDBG='"};

struct Region {
  uint64_t offset;
  uint64_t size;
  std::string name;
  std::string readers;
};

struct Statement {
  uint64_t offset;      // of "printf '"
  uint64_t end;         // one past the closing quote (or where decoding stopped)
  bool closed;          // the closing quote was reached
  std::string decoded;  // the bytes
};

// A layout number of a launcher script: its value and where its field is.
struct ScriptNumber {
  uint64_t value;
  uint64_t offset;  // of the first digit, in the file
};

struct Member {
  uint64_t offset, size;
  std::string role;  // what the script extracts it as
  std::string data;  // decompressed
};

class Inspector {
 public:
  Inspector(std::string path, std::string bytes) : path_(std::move(path)), b_(std::move(bytes)) {}

  // Reads every view and checks its rules; then Print shows what was found.

  void Run();
  void Print(FILE* out) const;
  const std::vector<std::string>& problems() const { return problems_; }
  // False when the file turned out to be no image at all (too short, no
  // magic, a plain ELF program): then only problems() says why.
  bool Described() const { return !regions_.empty(); }

 private:
  uint64_t U(uint64_t off, int width) const {
    return InsideRange(off, width, b_.size()) ? GetLe(b_, off, width) : 0;
  }
  bool Inside(uint64_t off, uint64_t len) const { return InsideRange(off, len, b_.size()); }
  // [base + off, base + off + len) inside the file, with base + off never
  // summed before it is known not to wrap.
  bool InsideFrom(uint64_t base, uint64_t off, uint64_t len) const {
    return base <= b_.size() && off <= b_.size() - base && Inside(base + off, len);
  }
  void Broken(uint64_t off, const std::string& what) {
    problems_.push_back(path_ + ": " + HexString(off) + ": " + what);
  }
  void Expect(bool ok, uint64_t off, const std::string& what) {
    if (!ok) Broken(off, what);
  }
  void ExpectEq(uint64_t found, uint64_t want, uint64_t off, const std::string& field) {
    if (found != want)
      Broken(off, field + ": expected " + HexString(want) + ", found " + HexString(found));
  }
  void Add(std::vector<Region>* table, uint64_t off, uint64_t size, std::string name,
           std::string readers) {
    table->push_back({off, size, std::move(name), std::move(readers)});
  }
  void Line(const std::string& s) { details_ += s + "\n"; }

  void Dos(uint64_t base, bool outer);
  bool Script(uint64_t base, bool outer, uint64_t* start, uint64_t* end);
  std::vector<Statement> FindStatements(uint64_t from, uint64_t to, uint64_t limit);
  void CheckStatement(const Statement& s, uint64_t limit);
  void DescribeHeader(const Statement& s, const ElfHeader& e, const std::string& label);
  std::vector<ElfPhdr> Table(uint64_t base, const ElfHeader& e, const std::string& label,
                             std::vector<Region>* regions, bool x86);
  void Notes(uint64_t base, uint64_t off, uint64_t size, bool outer);
  void Aarch64Program(const ElfHeader& statement, const std::vector<ElfPhdr>& table);
  void Aarch64Symtab(const ZipStore& z);
  void Macho(uint64_t off, uint64_t size, uint64_t base, const std::string& label);
  void Pe(uint64_t off);
  void PeSectionFlags(uint64_t s, const std::string& what, uint64_t start, uint64_t end,
                      uint64_t ch);
  void Members(uint64_t script_start, uint64_t script_end);
  void Inner(uint64_t base);
  void SameScript(uint64_t start, uint64_t end, const std::string& want, const std::string& label);
  void Store();
  void CheckStoreEntry(const ZipStore& z, const ZipEntry& e, const std::string& name);
  std::vector<ScriptNumber> Numbers(uint64_t start, uint64_t end, const std::string& before,
                                    const std::string& after, int width);

  std::string path_;
  std::string b_;
  std::vector<Region> regions_;        // whole file
  std::vector<Region> inner_regions_;  // inner header, offsets from its start
  std::vector<std::string> problems_;
  std::string details_;
  std::vector<Member> members_;
  uint64_t program_start_ = 0;          // where the x86-64 program begins in the file
  std::vector<ElfPhdr> x86_loads_;      // the outer x86-64 table's PT_LOAD entries
  std::vector<ElfPhdr> aarch64_loads_;  // the aarch64 program's own PT_LOAD entries
  uint64_t inner_base_ = 0;
  bool assimilated_ = false;        // the file starts with the ELF header of a statement
  uint64_t macho_assimilated_ = 0;  // bytes of a Mach-O header copied over its start
  // What the store's entries may still extract to, and whether they ran out.
  uint64_t extract_budget_ = kMaxInputBytes;
  bool extract_over_ = false;
};

// The bytes with every unprintable one shown as a dot.
std::string Printable(const std::string& s);
// A decimal layout number; values too large for 64 bits saturate (and then
// fail the range checks that follow).
uint64_t Decimal(const std::string& digits);
// One of the image magics at b[off].
bool IsMagic(const std::string& b, uint64_t off);
// R, W and X for PF_R, PF_W and PF_X; any other bit is shown in hex after them.
std::string PhdrFlagsName(uint32_t flags);

}  // namespace zavinfo

#endif
