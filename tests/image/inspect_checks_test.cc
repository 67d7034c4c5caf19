// zavtool info's checks of the program header tables, the notes and the
// aarch64 program, each broken on its own in a copy of the shipped image and
// answered with its exact message; each bound also from the side that
// passes. Sums of the file's own numbers that could wrap (a table or a note
// range past the inner header's base, the aarch64 program's own e_phoff)
// are given values that wrap to a place inside the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image/build/statement.h"
#include "image/inspect/inspector.h"
#include "image/io/elf64.h"
#include "image/io/le_bytes.h"

namespace {

using zavinfo::Inspector;

uint64_t Get(const std::string& b, uint64_t at, int width) { return GetLe(b, at, width); }

void Set(std::string* b, uint64_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) (*b)[at + i] = static_cast<char>(v >> (8 * i));
}

std::string Info(const std::string& file, std::vector<std::string>* problems) {
  Inspector in("img", file);
  in.Run();
  char* text = nullptr;
  size_t n = 0;
  FILE* out = open_memstream(&text, &n);
  in.Print(out);
  fclose(out);
  std::string s(text, n);
  free(text);
  if (problems) *problems = in.problems();
  return s;
}

// The number after `prefix` on the first line of the report that has it.
uint64_t After(const std::string& info, const std::string& prefix) {
  size_t at = info.find(prefix);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << prefix << "\" in the report";
    return 0;
  }
  return strtoull(info.c_str() + at + prefix.size(), nullptr, 0);
}

// A header statement's 64 bytes, changed by `change` and written back in
// place (its layout fields are escapes of fixed width, so the length stays).
void EditStatement(std::string* b, uint64_t stmt, const std::function<void(std::string*)>& change) {
  size_t consumed = 0;
  std::vector<uint8_t> h = DecodeStatementText(b->substr(stmt + 8, 1000), &consumed);
  ASSERT_EQ(h.size(), 64u);
  std::string hdr(h.begin(), h.end());
  change(&hdr);
  std::string s = EncodeHeaderStatement(reinterpret_cast<const uint8_t*>(hdr.data()));
  ASSERT_EQ(s.size(), 8 + consumed + 4) << "the statement's length changed";
  b->replace(stmt, s.size(), s);
}

struct Layout {
  uint64_t size, x86_stmt, a64_stmt, inner_stmt, x86_tab, a64_tab, inner_tab, place;
  uint64_t outer_notes, inner_notes, cdir;
  int x86_count, inner_count;  // entries of the x86-64 tables
};

class InspectChecks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::ifstream f(DROPMOATD_IMAGE, std::ios::binary);
    image_ = new std::string(std::istreambuf_iterator<char>(f), {});
  }
  static void TearDownTestSuite() { delete image_; }
  void SetUp() override {
    if (image_->empty()) GTEST_SKIP() << DROPMOATD_IMAGE << " was not built";
    std::vector<std::string> problems;
    std::string info = Info(*image_, &problems);
    ASSERT_TRUE(problems.empty()) << problems[0];
    l_.size = image_->size();
    l_.x86_stmt = After(info, "== x86-64 header statement at ");
    l_.a64_stmt = After(info, "== aarch64 header statement at ");
    l_.inner_stmt = After(info, "== inner x86-64 header statement at ");
    l_.x86_tab = After(info, "== x86-64 program header table at ");
    l_.a64_tab = After(info, "== aarch64 program header table at ");
    l_.inner_tab = After(info, "== inner x86-64 program header table at ");
    l_.place = After(info, "== aarch64 program at ");
    l_.outer_notes = After(info, "== outer notes at ");
    // The tables copy the program's own, whose count is the linker's.
    l_.x86_count = static_cast<int>(After(info, "  x86-64 program header table, "));
    l_.inner_count = static_cast<int>(After(info, "  inner x86-64 program header table, "));
    l_.inner_notes = After(info, "== inner notes at ");
    size_t cd = info.find(" zip store: central directory");
    ASSERT_NE(cd, std::string::npos);
    l_.cdir = strtoull(info.c_str() + info.rfind('\n', cd) + 1, nullptr, 0);
  }

  struct Row {
    std::string what;
    std::function<void(std::string*)> change;
    std::string want;    // a problem, exactly (after "img: "); empty: none expected
    std::string absent;  // text no problem may hold; empty: not checked
  };

  void Check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      std::string b = *image_;
      row.change(&b);
      std::vector<std::string> problems;
      Info(b, &problems);
      std::string all;
      for (const std::string& p : problems) all += "\n  " + p;
      if (!row.want.empty()) {
        bool found = false;
        for (const std::string& p : problems) found |= p == "img: " + row.want;
        EXPECT_TRUE(found) << "want: " << row.want << "\ngot:" << all;
      }
      if (!row.absent.empty()) {
        EXPECT_EQ(all.find(row.absent), std::string::npos) << all;
      }
    }
  }

  // Program header i (0-based) of the table at tab.
  static uint64_t Ph(uint64_t tab, int i) { return tab + kElfPhdrSize * i; }

  static std::string* image_;
  Layout l_{};
};

std::string* InspectChecks::image_ = nullptr;

std::string H(uint64_t v) { return HexString(v); }

TEST_F(InspectChecks, ProgramHeaderTables) {
  const Layout l = l_;
  const std::string x86 = "x86-64 program header table at " + H(l.x86_tab);
  const std::string inner = "inner x86-64 program header table at " + H(l.inner_tab);
  const uint64_t table_size = l.x86_count * kElfPhdrSize;
  const std::string entries = ": expected " + std::to_string(l.x86_count) + " entries inside the file";
  auto phoff = [](uint64_t stmt, uint64_t v) {
    return [stmt, v](std::string* b) {
      EditStatement(b, stmt, [v](std::string* h) { Set(h, kEhPhoff, v, 8); });
    };
  };
  auto field = [](uint64_t at, uint64_t v, int width) {
    return [at, v, width](std::string* b) { Set(b, at, v, width); };
  };
  // The x86-64 table's entries: 1 maps the outer header, 2 to 5 the
  // program (3 its code); then PT_GNU_STACK.
  int stack = 0;
  while (stack < l.x86_count && Get(*image_, Ph(l.x86_tab, stack), 4) != kPtGnuStack) ++stack;
  ASSERT_LT(stack, l.x86_count) << "no PT_GNU_STACK";
  const std::string stack_entry = ", entry " + std::to_string(stack + 1);
  const uint64_t e1 = Ph(l.x86_tab, 0), e2 = Ph(l.x86_tab, 1), e3 = Ph(l.x86_tab, 2),
                 e4 = Ph(l.x86_tab, 3), e8 = Ph(l.x86_tab, stack);
  const uint64_t code = Get(*image_, e3 + kPhVaddr, 8);
  const uint64_t code_end = code + Get(*image_, e3 + kPhMemsz, 8);
  const uint64_t e4_offset = Get(*image_, e4 + kPhOffset, 8);
  const std::string entry_msg = ": expected e_entry ";
  std::vector<Row> rows = {
      {"e_phoff a byte too far", phoff(l.x86_stmt, l.size - table_size + 1),
       H(l.size - table_size + 1) + ": x86-64 program header table at " +
           H(l.size - table_size + 1) + entries,
       ""},
      {"e_phoff ending the table at the end of the file", phoff(l.x86_stmt, l.size - table_size),
       "", "entries inside the file"},
      {"aarch64 e_phoff all ones", phoff(l.a64_stmt, UINT64_MAX),
       H(UINT64_MAX) + ": aarch64 program header table at " + H(UINT64_MAX) +
           ": expected 7 entries inside the file",
       ""},
      {"inner e_phoff wrapping past the inner base to the outer table",
       phoff(l.inner_stmt, l.x86_tab - zavinfo::kInnerBase),
       H(zavinfo::kInnerBase) + ": inner x86-64 program header table at " +
           H(zavinfo::kInnerBase) + " + " + H(l.x86_tab - zavinfo::kInnerBase) + ": expected " +
           std::to_string(l.inner_count) + " entries inside the file",
       ""},
      {"PT_DYNAMIC", field(e8 + kPhType, kPtDynamic, 4),
       H(e8) + ": " + x86 + stack_entry + ": PT_DYNAMIC and PT_INTERP are refused by the loader", ""},
      {"PT_INTERP", field(e8 + kPhType, kPtInterp, 4),
       H(e8) + ": " + x86 + stack_entry + ": PT_DYNAMIC and PT_INTERP are refused by the loader", ""},
      {"p_filesz a byte above p_memsz",
       field(e2 + kPhFilesz, Get(*image_, e2 + kPhMemsz, 8) + 1, 8),
       H(e2 + kPhFilesz) + ": " + x86 + ", entry 2: expected p_filesz <= p_memsz", ""},
      {"file bytes a byte past the end",
       [&](std::string* b) {
         Set(b, e4 + kPhFilesz, l.size - e4_offset + 1, 8);
         Set(b, e4 + kPhMemsz, l.size - e4_offset + 1, 8);
       },
       H(e4 + kPhOffset) + ": " + x86 + ", entry 4: expected the segment's file bytes inside the file",
       ""},
      {"file bytes ending at the end",
       [&](std::string* b) {
         Set(b, e4 + kPhFilesz, l.size - e4_offset, 8);
         Set(b, e4 + kPhMemsz, l.size - e4_offset, 8);
       },
       "", "file bytes inside the file"},
      {"inner p_offset wrapping past the inner base to the file's start",
       field(Ph(l.inner_tab, 2) + kPhOffset, 0 - zavinfo::kInnerBase, 8),
       H(Ph(l.inner_tab, 2) + kPhOffset) + ": " + inner +
           ", entry 3: expected the segment's file bytes inside the file",
       ""},
      {"p_align not a power of two", field(e1 + kPhAlign, 0x1001, 8),
       H(e1 + kPhAlign) + ": " + x86 + ", entry 1: expected p_align a power of two", ""},
      {"p_align 0", field(e1 + kPhAlign, 0, 8),
       H(e1 + kPhAlign) + ": " + x86 + ", entry 1: expected p_align a power of two", ""},
      {"p_offset not congruent", field(e3 + kPhOffset, Get(*image_, e3 + kPhOffset, 8) + 8, 8),
       H(e3 + kPhOffset) + ": " + x86 +
           ", entry 3: expected p_offset and p_vaddr congruent modulo p_align 0x1000",
       ""},
      {"address not offset + 0x3f0000", field(e3 + kPhVaddr, code + 0x1000, 8),
       H(e3 + kPhVaddr) + ": " + x86 +
           ", entry 3: p_vaddr - p_offset (address = offset + 0x3f0000): expected 0x3f0000, "
           "found 0x3f1000",
       ""},
      {"inner address not file offset + 0x3f0000",
       field(Ph(l.inner_tab, 2) + kPhVaddr, code + 0x1000, 8),
       H(Ph(l.inner_tab, 2) + kPhVaddr) + ": " + inner +
           ", entry 3: p_vaddr - file offset (address = offset + 0x3f0000): expected 0x3f0000, "
           "found 0x3f1000",
       ""},
      {"e_entry at the end of the code",
       [&](std::string* b) {
         EditStatement(b, l.x86_stmt, [&](std::string* h) { Set(h, kEhEntry, code_end, 8); });
       },
       H(l.x86_tab) + ": " + x86 + entry_msg + H(code_end) + " inside an executable PT_LOAD", ""},
      {"e_entry at the last byte of the code",
       [&](std::string* b) {
         EditStatement(b, l.x86_stmt, [&](std::string* h) { Set(h, kEhEntry, code_end - 1, 8); });
       },
       "", entry_msg},
      {"e_entry a byte before the code",
       [&](std::string* b) {
         EditStatement(b, l.x86_stmt, [&](std::string* h) { Set(h, kEhEntry, code - 1, 8); });
       },
       H(l.x86_tab) + ": " + x86 + entry_msg + H(code - 1) + " inside an executable PT_LOAD", ""},
      {"e_entry at the first byte of the code",
       [&](std::string* b) {
         EditStatement(b, l.x86_stmt, [&](std::string* h) { Set(h, kEhEntry, code, 8); });
       },
       "", entry_msg},
      {"the table a byte past the first load's file bytes",
       [&](std::string* b) {
         Set(b, e1 + kPhFilesz, l.x86_tab + table_size - 1, 8);
         Set(b, e1 + kPhMemsz, l.x86_tab + table_size - 1, 8);
       },
       H(l.x86_tab) + ": " + x86 +
           ": expected inside the file bytes of a PT_LOAD (the kernel's AT_PHDR after "
           "assimilation)",
       ""},
      {"the table ending the first load's file bytes",
       [&](std::string* b) {
         Set(b, e1 + kPhFilesz, l.x86_tab + table_size, 8);
         Set(b, e1 + kPhMemsz, l.x86_tab + table_size, 8);
       },
       "", "AT_PHDR"},
  };
  Check(rows);
}

TEST_F(InspectChecks, Notes) {
  const Layout l = l_;
  const uint64_t n = l.outer_notes;  // "ZAV" (20 bytes), "OpenBSD" (24), "NetBSD" (24)
  const uint64_t netbsd = n + 20 + 24;
  const std::string outer = "outer notes at " + H(n);
  // PT_NOTE is the last entry of each.
  const uint64_t note = Ph(l.x86_tab, l.x86_count - 1);
  const uint64_t inner_note = Ph(l.inner_tab, l.inner_count - 1);
  ASSERT_EQ(Get(*image_, note, 4), kPtNote);
  ASSERT_EQ(Get(*image_, note + kPhFilesz, 8), 68u);
  ASSERT_EQ(Get(*image_, inner_note, 4), kPtNote);
  auto field = [](uint64_t at, uint64_t v, int width) {
    return [at, v, width](std::string* b) { Set(b, at, v, width); };
  };
  auto range = [note](uint64_t size) { return [note, size](std::string* b) {
    Set(b, note + kPhFilesz, size, 8);
  }; };
  const std::string inside = ": expected a note inside its PT_NOTE range";
  std::vector<Row> rows = {
      {"namesz 0", field(n, 0, 4), H(n) + ": " + outer + inside, ""},
      {"namesz all ones", field(n, 0xFFFFFFFF, 4), H(n) + ": " + outer + inside, ""},
      {"descsz all ones", field(n + 4, 0xFFFFFFFF, 4), H(n) + ": " + outer + inside, ""},
      {"the last descriptor a byte past the range", field(netbsd + 4, 5, 4),
       H(netbsd) + ": " + outer + inside, ""},
      {"the range a byte short of the last note", range(67), H(netbsd) + ": " + outer + inside,
       ""},
      {"11 bytes after the last note", range(68 + 11), "", "PT_NOTE range"},
      {"a note header's worth after the last note", range(68 + 12),
       H(n + 68) + ": " + outer + inside, ""},
      {"two notes", range(44), H(n) + ": " + outer + ": expected three notes", ""},
      {"the first note's name", field(n + 12, 'X', 1),
       H(n) + ": " + outer + ": expected the note \"ZAV\" here, found \"XAV\"", ""},
      {"the first note's descriptor", field(n + 16, 1, 4),
       H(n) + ": " + outer + ": note \"ZAV\": expected type 1 and descriptor 110000000", ""},
      {"the first note's type", field(n + 8, 2, 4),
       H(n) + ": " + outer + ": note \"ZAV\": expected type 1 and descriptor 110000000", ""},
      {"the range a byte past the file",
       [&](std::string* b) { Set(b, note + kPhOffset, l.size - 67, 8); },
       H(l.size - 67) + ": outer notes at " + H(l.size - 67) + ": expected inside the file", ""},
      {"inner range wrapping past the inner base to the outer notes",
       field(inner_note + kPhOffset, n - zavinfo::kInnerBase, 8),
       H(zavinfo::kInnerBase) + ": inner notes at " + H(zavinfo::kInnerBase) + " + " +
           H(n - zavinfo::kInnerBase) + ": expected inside the file",
       ""},
      {"one inner note", field(inner_note + kPhFilesz, 24, 8),
       H(l.inner_notes) + ": inner notes at " + H(l.inner_notes) + ": expected two notes", ""},
  };
  Check(rows);
}

TEST_F(InspectChecks, Aarch64Program) {
  const Layout l = l_;
  const uint64_t p = l.place;
  const std::string w = "aarch64 program at " + H(p);
  const uint64_t own = p + Get(*image_, p + kEhPhoff, 8);
  const int own_n = static_cast<int>(Get(*image_, p + kEhPhnum, 2));
  const uint64_t own_size = kElfPhdrSize * own_n;
  // The own table's second PT_LOAD and its last entry (no load).
  int second = -1, seen = 0;
  for (int i = 0; i < own_n; ++i)
    if (Get(*image_, Ph(own, i), 4) == kPtLoad && ++seen == 2) second = i;
  ASSERT_GE(second, 0);
  const int last = own_n - 1;
  ASSERT_NE(Get(*image_, Ph(own, last), 4), kPtLoad);
  const uint64_t q = Ph(own, second);
  const std::string wq = w + ": its own program header " + std::to_string(second + 1);
  auto field = [](uint64_t at, uint64_t v, int width) {
    return [at, v, width](std::string* b) { Set(b, at, v, width); };
  };
  auto plus = [](uint64_t at, uint64_t d) {
    return [at, d](std::string* b) { Set(b, at, Get(*b, at, 8) + d, 8); };
  };
  auto was = [&](uint64_t at, int width) { return Get(*image_, at, width); };
  std::vector<Row> rows = {
      {"no PT_LOAD past the outer header",
       [&](std::string* b) {
         for (int i = 0; i < 7; ++i)
           if (Get(*b, Ph(l.a64_tab, i), 4) == kPtLoad &&
               Get(*b, Ph(l.a64_tab, i) + kPhOffset, 8) >= zavinfo::kInnerBase)
             Set(b, Ph(l.a64_tab, i), 0, 4);
       },
       H(l.a64_tab) + ": aarch64 program header table: expected a PT_LOAD past the outer header",
       ""},
      {"no ELF header at its place", field(p + 1, 'X', 1),
       H(p) + ": " + w + ": expected its own ELF header at the first load's offset", ""},
      {"e_machine", field(p + kEhMachine, kEmX86_64, 2),
       H(p + kEhMachine) + ": " + w + ": e_machine: expected 0xb7, found 0x3e", ""},
      {"e_entry", plus(p + kEhEntry, 4),
       H(p + kEhEntry) + ": " + w + ": e_entry (the statement's): expected " +
           H(was(p + kEhEntry, 8)) + ", found " + H(was(p + kEhEntry, 8) + 4),
       ""},
      {"e_flags without the marker", field(p + kEhFlags, 0, 4),
       H(p + kEhFlags) + ": " + w + ": e_flags (the marker EF_ZAV_MODERN under its mask): " +
           "expected " + H(kEfZavModern) + ", found 0x0",
       ""},
      {"e_shoff", field(p + kEhShoff, 1, 8),
       H(p + kEhShoff) + ": " + w +
           ": e_shoff (the image holds no section headers): expected 0x0, found 0x1",
       ""},
      {"its own table a byte past the file", field(p + kEhPhoff, l.size - p - own_size + 1, 8),
       H(p + kEhPhoff) + ": " + w + ": expected its own program headers inside the file", ""},
      {"its own table ending at the end of the file",
       field(p + kEhPhoff, l.size - p - own_size, 8), "", "own program headers inside the file"},
      {"its own e_phoff wrapping past its place to the file's start",
       field(p + kEhPhoff, 0 - p, 8),
       H(p + kEhPhoff) + ": " + w + ": expected its own program headers inside the file", ""},
      {"a PT_LOAD more than the outer table has",
       [&](std::string* b) {
         Set(b, Ph(own, last) + kPhType, kPtLoad, 4);
         Set(b, Ph(own, last) + kPhMemsz, 1, 8);
       },
       H(Ph(own, last)) + ": " + w + ": its own program header " + std::to_string(last + 1) +
           ": expected a matching PT_LOAD in the outer aarch64 table",
       ""},
      {"an empty PT_LOAD is not counted",
       [&](std::string* b) {
         Set(b, Ph(own, last) + kPhType, kPtLoad, 4);
         Set(b, Ph(own, last) + kPhMemsz, 0, 8);
       },
       "", "matching PT_LOAD"},
      {"a PT_LOAD fewer", field(q + kPhType, 0, 4),
       H(p + kEhPhoff) + ": " + w + ": PT_LOADs of its own table: expected 0x2, found 0x1", ""},
      {"p_offset", plus(q + kPhOffset, 1),
       H(q + kPhOffset) + ": " + wq + ": p_offset + the program's place: expected " +
           H(was(q + kPhOffset, 8) + p) + ", found " + H(was(q + kPhOffset, 8) + p + 1),
       ""},
      {"p_vaddr", plus(q + kPhVaddr, 0x1000),
       H(q + kPhVaddr) + ": " + wq + ": p_vaddr: expected " + H(was(q + kPhVaddr, 8)) +
           ", found " + H(was(q + kPhVaddr, 8) + 0x1000),
       ""},
      {"p_filesz", plus(q + kPhFilesz, 1),
       H(q + kPhFilesz) + ": " + wq + ": p_filesz: expected " + H(was(q + kPhFilesz, 8)) +
           ", found " + H(was(q + kPhFilesz, 8) + 1),
       ""},
      {"p_memsz", plus(q + kPhMemsz, 1),
       H(q + kPhMemsz) + ": " + wq + ": p_memsz: expected " + H(was(q + kPhMemsz, 8)) +
           ", found " + H(was(q + kPhMemsz, 8) + 1),
       ""},
      {"p_flags", field(q + kPhFlags, was(q + kPhFlags, 4) ^ kPfX, 4),
       H(q + kPhFlags) + ": " + wq + ": p_flags: expected " + H(was(q + kPhFlags, 4)) +
           ", found " + H(was(q + kPhFlags, 4) ^ kPfX),
       ""},
      {"no symbol table of its own in the store",
       [&](std::string* b) {
         size_t at = b->find(".symtab.arm64", l.cdir);
         ASSERT_NE(at, std::string::npos);
         (*b)[at + 12] = '5';
       },
       H(l.cdir) + ": zip store: entry \".symtab.arm64\": expected the aarch64 program's symbol "
                   "table",
       ""},
  };
  Check(rows);
}

// The payloads: a gzip member the outer script extracts, and the store.
TEST_F(InspectChecks, Payloads) {
  std::string info = Info(*image_, nullptr);
  const uint64_t m1 = After(info, "\n   1: ");
  const uint64_t m1_size = After(info, "\n   1: " + H(m1) + " (" + std::to_string(m1) + "), ");
  const std::string w1 = "gzip member 1 at " + H(m1) + " (" + std::to_string(m1) + ")";
  size_t local_line = info.find(" zip store: local entries");
  ASSERT_NE(local_line, std::string::npos);
  const uint64_t local = strtoull(info.c_str() + info.rfind('\n', local_line) + 1, nullptr, 0);
  const uint64_t end = l_.size - 22;
  const uint64_t name_len = Get(*image_, local + 26, 2);
  const std::string name = image_->substr(local + 30, name_len);
  const uint64_t csize = Get(*image_, local + 18, 4), usize = Get(*image_, local + 22, 4);
  const uint64_t data = local + 30 + name_len + Get(*image_, local + 28, 2);
  const uint64_t count = Get(*image_, end + 10, 2);
  const std::string entry = "zip store: entry \"" + name + "\"";
  std::vector<Row> rows = {
      {"a member's header", [&](std::string* b) { (*b)[m1 + 9] = '\xff'; },
       H(m1) + ": " + w1 + ": expected the header 1f 8b 08 00 00000000 02 03", ""},
      {"a member's data", [&](std::string* b) { Set(b, m1 + 20, 0xffffffff, 4); },
       H(m1) + ": " + w1 + ": expected a complete gzip member of " + std::to_string(m1_size) +
           " bytes",
       ""},
      {"the first entry's local name", [&](std::string* b) { (*b)[local + 30] ^= 0x20; },
       H(local) + ": " + entry + ": expected the same name in its local header", ""},
      {"the first entry's data",
       [&](std::string* b) { Set(b, data + csize / 2, Get(*b, data + csize / 2, 1) ^ 1, 1); },
       H(data) + ": " + entry + ": expected data that extracts to " + std::to_string(usize) +
           " bytes with CRC-32 " + H(Get(*image_, local + 14, 4)),
       ""},
      {"the end record's count one more than the entries",
       [&](std::string* b) {
         Set(b, end + 8, count + 1, 2);
         Set(b, end + 10, count + 1, 2);
       },
       H(end) + ": zip store: entries in the central directory (the end record's count): "
                "expected " + H(count + 1) + ", found " + H(count),
       ""},
      {"a byte after the end record", [](std::string* b) { b->push_back('\0'); },
       H(end) + ": zip store: bytes from the end record to the end of the file: expected 0x16, "
                "found 0x17",
       ""},
      {"no end record", [&](std::string* b) { (*b)[end] = 'X'; },
       H(l_.size) + ": zip store: expected a valid end-of-central-directory record near the end "
                    "of the file",
       ""},
  };
  Check(rows);
}

// The Mach-O header the launcher copies over the start on macOS, outer and
// inner, and the PE header Windows reads.
TEST_F(InspectChecks, MachoAndPe) {
  std::string info = Info(*image_, nullptr);
  const uint64_t outer = After(info, "== outer Mach-O header at ");
  const uint64_t inner = After(info, "== inner Mach-O header at ");
  const uint64_t pe = After(info, "== PE header at ");
  const std::string wo = "outer Mach-O header at " + H(outer);
  const std::string wi = "inner Mach-O header at " + H(inner);
  const std::string wp = "PE header at " + H(pe);
  const uint64_t sizeofcmds = Get(*image_, outer + 20, 4);
  // The inner header's second load command is the segment of the code,
  // mapped from the inner header's start; the outer's LC_UNIXTHREAD.
  const uint64_t inner_lc2 = inner + 32 + Get(*image_, inner + 32 + 4, 4);
  ASSERT_EQ(Get(*image_, inner_lc2, 4), 0x19u);
  const std::string inner_seg = image_->substr(inner_lc2 + 8, 16).c_str();
  uint64_t thread = 0, code_end = 0;
  for (uint64_t p = outer + 32, i = 0; i < Get(*image_, outer + 16, 4); ++i) {
    if (Get(*image_, p, 4) == 5) thread = p;
    if (Get(*image_, p, 4) == 0x19 && (Get(*image_, p + 60, 4) & 4) && !code_end)
      code_end = Get(*image_, p + 24, 8) + Get(*image_, p + 32, 8);
    p += Get(*image_, p + 4, 4);
  }
  ASSERT_NE(thread, 0u);
  ASSERT_NE(code_end, 0u);
  const uint64_t opt = pe + 24;
  const uint64_t nsec = Get(*image_, pe + 6, 2);
  const uint64_t image_size = Get(*image_, opt + 56, 4);
  const uint64_t sec = opt + Get(*image_, pe + 20, 2);
  const uint64_t headers = Get(*image_, opt + 60, 4);
  auto field = [](uint64_t at, uint64_t v, int width) {
    return [at, v, width](std::string* b) { Set(b, at, v, width); };
  };
  auto sections = [&](uint64_t n) {
    return H(pe + 6) + ": " + wp +
           ": NumberOfSections: expected 1 to 96 sections whose table (40 bytes each from " +
           H(sec) + ") ends inside the file and by SizeOfHeaders " + H(headers) + ", found " +
           std::to_string(n);
  };
  std::vector<Row> rows = {
      {"Mach-O magic", field(outer, 0xFEEDFACE, 4),
       H(outer) + ": " + wo + ": magic: expected 0xfeedfacf, found 0xfeedface", ""},
      {"Mach-O cputype", field(outer + 4, 7, 4),
       H(outer + 4) + ": " + wo + ": cputype: expected 0x1000007, found 0x7", ""},
      {"Mach-O filetype", field(outer + 12, 6, 4),
       H(outer + 12) + ": " + wo + ": filetype: expected 0x2, found 0x6", ""},
      {"Mach-O sizeofcmds", field(outer + 20, sizeofcmds + 8, 4),
       H(outer + 20) + ": " + wo + ": 32 + sizeofcmds (the size the launcher copies): expected " +
           H(32 + sizeofcmds) + ", found " + H(32 + sizeofcmds + 8),
       ""},
      {"a load command shorter than its own header", field(outer + 32 + 4, 7, 4),
       H(outer + 32) + ": " + wo + ": load command 1 runs past sizeofcmds", ""},
      {"a load command past sizeofcmds", field(outer + 32 + 4, sizeofcmds + 1, 4),
       H(outer + 32) + ": " + wo + ": load command 1 runs past sizeofcmds", ""},
      {"the inner code segment's file offset wrapping past the inner base",
       field(inner_lc2 + 40, 0 - zavinfo::kInnerBase, 8),
       H(inner_lc2 + 40) + ": " + wi + ": segment " + inner_seg + ": expected inside the file",
       ""},
      {"the inner code segment's filesize above its vmsize",
       field(inner_lc2 + 48, Get(*image_, inner_lc2 + 32, 8) + 1, 8),
       H(inner_lc2 + 48) + ": " + wi + ": segment " + inner_seg +
           ": expected filesize <= vmsize",
       ""},
      {"the thread's rip outside the code", field(thread + 16 + 16 * 8, 0x1000, 8),
       H(outer) + ": " + wo + ": expected the thread's rip 0x1000 inside an executable segment",
       ""},
      {"the thread's rip at the end of the executable segment",
       field(thread + 16 + 16 * 8, code_end, 8),
       H(outer) + ": " + wo + ": expected the thread's rip " + H(code_end) +
           " inside an executable segment",
       ""},
      {"the thread's rip at its last byte", field(thread + 16 + 16 * 8, code_end - 1, 8), "",
       "the thread's rip"},
      {"PE signature", field(pe + 2, 1, 1),
       H(pe) + ": " + wp + ": expected the signature \"PE\" and two zero bytes where e_lfanew "
                           "points",
       ""},
      {"PE Machine", field(pe + 4, 0x14c, 2), H(pe + 4) + ": " + wp + ": Machine: expected 0x8664, found 0x14c",
       ""},
      {"PE32 instead of PE32+", field(opt, 0x10B, 2),
       H(opt) + ": " + wp + ": optional header magic (PE32+): expected 0x20b, found 0x10b", ""},
      {"ImageBase", field(opt + 24, 0x400000, 8),
       H(opt + 24) + ": " + wp + ": ImageBase: expected 0x3f0000, found 0x400000", ""},
      {"no section", field(pe + 6, 0, 2), sections(0), ""},
      {"97 sections", field(pe + 6, 97, 2), sections(97), ""},
      {"one section fewer than the table holds", field(pe + 6, nsec - 1, 2),
       H(pe + 6) + ": " + wp + ": NumberOfSections: expected " + std::to_string(nsec) +
           " (the table's entries whose adjacent sections end at SizeOfImage " + H(image_size) +
           "), found " + std::to_string(nsec - 1),
       ""},
      {"SizeOfImage a page more", field(opt + 56, image_size + 0x1000, 4),
       H(opt + 56) + ": " + wp + ": SizeOfImage (where the last section ends, aligned up): "
                                 "expected " + H(image_size) + ", found " + H(image_size + 0x1000),
       ""},
      {"the entry point outside the code", field(opt + 16, 0x10, 4),
       H(opt + 16) + ": " + wp + ": expected AddressOfEntryPoint 0x10 inside an executable "
                                 "section",
       ""},
  };
  Check(rows);
}

// The DOS headers, outer and inner: every field a DOS or Windows reader
// takes, the boot area, and the here-document end that hides them from the
// shells; the statement's end of line.
TEST_F(InspectChecks, DosHeadersAndScript) {
  const uint64_t in = zavinfo::kInnerBase;
  const struct {
    const char* name;
    uint64_t off, outer_want, inner_want;
  } fields[] = {
      {"e_cparhdr", 0x08, 0x0A0A, 0x000A}, {"e_minalloc", 0x0A, 0x1000, 0x1000},
      {"e_maxalloc", 0x0C, 0xF800, 0xF800}, {"e_ss", 0x0E, 0, 0},
      {"e_sp", 0x10, 0, 0},                 {"e_csum", 0x12, 0, 0},
      {"e_ip", 0x14, 0x0100, 0x0100},       {"e_cs", 0x16, 0x0800, 0x0800},
      {"e_lfarlc", 0x18, 0x0040, 0x0040},   {"e_ovno", 0x1A, 0, 0},
      {"e_oeminfo", 0x26, 0, 0},
  };
  auto field = [](uint64_t at, uint64_t v, int width) {
    return [at, v, width](std::string* b) { Set(b, at, v, width); };
  };
  std::vector<Row> rows;
  for (const auto& f : fields) {
    for (bool outer : {true, false}) {
      uint64_t at = (outer ? 0 : in) + f.off, want = outer ? f.outer_want : f.inner_want;
      rows.push_back({std::string(outer ? "outer " : "inner ") + f.name, field(at, want ^ 0x0101, 2),
                      H(at) + ": " + (outer ? "outer" : "inner") + " DOS " + f.name +
                          ": expected " + H(want) + ", found " + H(want ^ 0x0101),
                      ""});
    }
  }
  const uint64_t lfanew = Get(*image_, 0x3C, 4);
  const uint64_t stmt_end = image_->find("' >&7\n", l_.x86_stmt) + 1;
  std::vector<Row> more = {
      {"outer e_res", field(0x1C + 7, 1, 1), "0x1c: outer DOS e_res: expected zero bytes", ""},
      {"inner e_res", field(in + 0x1C, 1, 1),
       H(in + 0x1C) + ": inner DOS e_res: expected zero bytes", ""},
      {"outer e_oemid", field(0x24, 1, 2), "0x24: outer DOS e_oemid: expected 0x0, found 0x1", ""},
      {"inner e_lfanew", field(in + 0x3C, lfanew - in + 8, 4),
       H(in + 0x3C) + ": inner e_lfanew: expected to name the PE header the outer one names: "
                      "expected " + H(lfanew) + ", found " + H(lfanew + 8),
       ""},
      {"outer boot signature", field(0x1FE, 0x55AA, 2),
       "0x1fe: outer boot signature: expected 0xaa55, found 0x55aa", ""},
      {"inner boot signature", field(in + 0x1FE, 0, 2),
       H(in + 0x1FE) + ": inner boot signature: expected 0xaa55, found 0x0", ""},
      {"inner boot area", field(in + 0x100, Get(*image_, 0x100, 1) ^ 1, 1),
       H(in + 0x40) + ": inner boot area: expected the same bytes as the outer header's 0x40 to "
                      "0x1ff",
       ""},
      {"outer here-document end", field(0x200, '#', 1),
       "0x200: outer here-document end: expected the delimiter line and the comment line "
       "\"#'\\\"\"",
       ""},
      {"the statement's end of line", field(stmt_end + 4, ';', 1),
       H(stmt_end) + ": header statement at " + H(l_.x86_stmt) +
           ": expected \" >&7\" and the end of the line after the closing quote",
       ""},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  Check(rows);
}

}  // namespace
