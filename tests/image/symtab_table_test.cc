// The SYMT table: which ELF symbols the writer keeps and how it trims
// them, and the reader's checks and lookups, on small crafted programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/symtab_writer.h"
#include "runtime/symtab.h"

namespace {

// ELF symbol types, the low four bits of st_info; MakeElf adds the binding in the high four.
constexpr unsigned char kFunc = 2, kObject = 1, kNoType = 0, kTls = 6;

// One symbol to put in a crafted ELF. The name is borrowed, so its string must live until MakeElf
// has copied it.
struct Sym {
  const char* name;
  unsigned char type;
  uint64_t value;
  uint64_t size;
};

// Writes the low width bytes of v at offset at, least significant first, and grows s with zeros
// when the field ends past it. 0x1234 with width 2 gives the bytes 34 12.
void Put(std::string* s, size_t at, uint64_t v, int width) {
  if (s->size() < at + width) s->resize(at + width, '\0');
  for (int i = 0; i < width; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// A little-endian ELF64 executable with the given PT_LOAD ranges
// (vaddr, memsz), a .symtab holding the null symbol then syms, its .strtab
// and a section header table (null, .symtab, .strtab).
std::string MakeElf(const std::vector<std::pair<uint64_t, uint64_t>>& loads,
                    const std::vector<Sym>& syms) {
  // Offset 0 holds the empty string, so the first symbol's name begins at 1. For kMixed, "c" is at
  // 1, "a" at 3 and "a_alias" at 5.
  std::string strtab(1, '\0');
  std::vector<uint32_t> name_at;
  for (const Sym& s : syms) {
    name_at.push_back(static_cast<uint32_t>(strtab.size()));
    strtab += s.name;
    strtab.push_back('\0');
  }
  std::string e(64, '\0');
  // Magic, class 2 (64-bit), data 1 (little-endian), version 1. The literal is split because E is
  // a hex digit and would otherwise be read as part of \x7f.
  memcpy(e.data(), "\x7f" "ELF\x02\x01\x01", 7);
  Put(&e, 16, 2, 2);   // ET_EXEC
  Put(&e, 18, 62, 2);  // x86-64
  Put(&e, 20, 1, 4);
  Put(&e, 32, 64, 8);  // e_phoff
  Put(&e, 52, 64, 2);
  Put(&e, 54, 56, 2);
  Put(&e, 56, loads.size(), 2);
  for (size_t i = 0; i < loads.size(); ++i) {
    size_t ph = 64 + 56 * i;
    Put(&e, ph, 1, 4);
    Put(&e, ph + 4, 5, 4);
    Put(&e, ph + 16, loads[i].first, 8);
    Put(&e, ph + 24, loads[i].first, 8);
    Put(&e, ph + 40, loads[i].second, 8);
    // p_align is the last field of the 56-byte header, so writing it also grows e to the header's
    // full size. The symbol table can then start at e.size().
    Put(&e, ph + 48, 0x1000, 8);
  }
  size_t symoff = e.size();
  e.resize(symoff + 24 * (syms.size() + 1), '\0');
  for (size_t i = 0; i < syms.size(); ++i) {
    // Entry 0 stays zero as the null symbol, so syms[i] goes to entry i + 1.
    size_t at = symoff + 24 * (i + 1);
    Put(&e, at, name_at[i], 4);
    Put(&e, at + 4, syms[i].type | 0x10, 1);  // global binding
    Put(&e, at + 6, 1, 2);
    Put(&e, at + 8, syms[i].value, 8);
    Put(&e, at + 16, syms[i].size, 8);
  }
  size_t stroff = e.size();
  e += strtab;
  while (e.size() % 8) e.push_back('\0');
  size_t shoff = e.size();
  e.resize(shoff + 3 * 64, '\0');
  // sh_name stays 0 in these headers, so the symbol table can be told only by its type, not by a
  // section name.
  Put(&e, shoff + 64 + 4, 2, 4);  // SHT_SYMTAB
  Put(&e, shoff + 64 + 24, symoff, 8);
  Put(&e, shoff + 64 + 32, 24 * (syms.size() + 1), 8);
  Put(&e, shoff + 64 + 40, 2, 4);  // sh_link: .strtab
  Put(&e, shoff + 64 + 56, 24, 8);
  Put(&e, shoff + 128 + 4, 3, 4);  // SHT_STRTAB
  Put(&e, shoff + 128 + 24, stroff, 8);
  Put(&e, shoff + 128 + 32, strtab.size(), 8);
  Put(&e, 40, shoff, 8);
  Put(&e, 58, 64, 2);
  Put(&e, 60, 3, 2);
  Put(&e, 62, 2, 2);
  return e;
}

// Reads a little-endian field back, from the highest byte down. The unsigned char cast stops bytes
// of 0x80 and above from sign-extending into v. The caller keeps at + width within s.
uint64_t Get(const std::string& s, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// A table loaded into its own malloc'd memory, as the run time holds it.
struct Loaded {
  // Kept even when SymtabInit refuses the table, so a test can look at what the refusal left in
  // memory. The destructor frees it.
  void* mem = nullptr;
  bool ok = false;
  explicit Loaded(const std::string& t) {
    // The extra byte keeps the request above zero for an empty table.
    mem = malloc(t.size() + 1);
    memcpy(mem, t.data(), t.size());
    ok = SymtabInit(mem, t.size());
  }
  ~Loaded() { free(mem); }
  std::string Name(uint64_t addr) const {
    const char* n = SymtabName(mem, addr, nullptr);
    return n ? n : "??";
  }
};

// Symbols of every kind the selection rules speak of, out of address order.
const std::vector<Sym> kMixed = {
    {"c", kFunc, 0x400020, 4},
    {"a", kFunc, 0x400000, 0x10},
    {"a_alias", kObject, 0x400000, 0x40},  // same address, later: dropped
    {"b", kObject, 0x400010, 0x30},        // reaches into c: trimmed
    {"zero_size", kFunc, 0x400100, 0},
    {"no_type", kNoType, 0x400200, 8},
    {"tls", kTls, 0x400300, 8},
    {"below", kFunc, 0x3FFFFF, 2},
    {"past_end", kFunc, 0x402000, 4},
    {"in_second_load", kFunc, 0x401800, 0x10},
    {"at_end", kObject, 0x401FFF, 1},
};
// Listed high range first, so the base must come from the lowest address, 0x400000, and not from
// the first entry. The last byte is 0x401800 + 0x800 - 1 = 0x401FFF.
const std::vector<std::pair<uint64_t, uint64_t>> kLoads = {
    {0x401800, 0x800}, {0x400000, 0x1000}};

TEST(MakeSymtab, HeaderAndLayout) {
  std::string table, err;
  ASSERT_TRUE(MakeSymtab(MakeElf(kLoads, kMixed), &table, &err)) << err;
  // Slots and name offsets get room for n = 12 entries, although only 5 symbols are kept.
  const uint64_t n = kMixed.size() + 1;  // the null symbol counts
  EXPECT_EQ(table.substr(0, 4), "SYMT");
  EXPECT_EQ(Get(table, 4, 4), 1u);
  EXPECT_EQ(Get(table, 8, 8), 5u);  // a, b, c, in_second_load, at_end
  EXPECT_EQ(table.size() % 4096, 0u);
  EXPECT_EQ(Get(table, 0x10, 8), table.size());
  EXPECT_EQ(Get(table, 0x18, 8), table.size());
  EXPECT_EQ(Get(table, 0x20, 8), 0x400000u);
  EXPECT_EQ(Get(table, 0x28, 8), 0x401FFFu);
  // These two fields are zero in the file; SymtabInit fills them with the addresses of the name
  // offsets and the pool.
  EXPECT_EQ(Get(table, 0x30, 8), 0u);
  EXPECT_EQ(Get(table, 0x38, 8), 0u);
  // 8 bytes a slot, then 4 bytes a name offset: with n = 12 the name offsets start at 0xA8 and the
  // pool at 0xD8.
  EXPECT_EQ(Get(table, 0x40, 4), 0x48 + 8 * n);
  EXPECT_EQ(Get(table, 0x44, 4), 0x48 + 12 * n);
  // The pool is the ELF string table copied whole.
  EXPECT_EQ(table.compare(0x48 + 12 * n + 1, 2, std::string("c\0", 2)), 0);
}

TEST(MakeSymtab, SelectionSortAndTrim) {
  std::string table, err;
  ASSERT_TRUE(MakeSymtab(MakeElf(kLoads, kMixed), &table, &err)) << err;
  Loaded t(table);
  ASSERT_TRUE(t.ok);
  // Dump of every slot: name first last.
  std::string dump;
  // Slots come out in address order whatever the ELF order was. b would end at 0x40003F by its
  // size, but c starts at 0x400020, so b's last byte becomes 0x40001F.
  for (uint64_t i = 0; i < SymtabCount(t.mem); ++i) {
    char line[128];
    snprintf(line, sizeof(line), "%s %llx %llx\n", SymtabSlotName(t.mem, i),
             static_cast<unsigned long long>(SymtabSlotAddr(t.mem, i)),
             static_cast<unsigned long long>(SymtabSlotLast(t.mem, i)));
    dump += line;
  }
  EXPECT_EQ(dump,
            "a 400000 40000f\n"
            "b 400010 40001f\n"
            "c 400020 400023\n"
            "in_second_load 401800 40180f\n"
            "at_end 401fff 401fff\n");
}

TEST(SymtabFind, Addresses) {
  std::string table, err;
  ASSERT_TRUE(MakeSymtab(MakeElf(kLoads, kMixed), &table, &err)) << err;
  Loaded t(table);
  ASSERT_TRUE(t.ok);
  // Both ends of a symbol are tried, and the byte just after it. 0x400024 follows c and must stay
  // unnamed instead of falling to the nearest symbol below. 0x100400000 less the base is
  // 0x100000000, whose low 32 bits are 0, which is a's offset.
  const struct {
    uint64_t addr;
    const char* name;
  } cases[] = {
      {0x400000, "a"}, {0x40000F, "a"}, {0x400010, "b"}, {0x40001F, "b"},
      {0x400020, "c"}, {0x400023, "c"}, {0x400024, "??"}, {0x400100, "??"},
      {0x400200, "??"}, {0x3FFFFF, "??"}, {0x401FFF, "at_end"},
      {0x402000, "??"}, {0x401800, "in_second_load"}, {0x401810, "??"},
      {0x100400000, "a"},  // only the low 32 bits of the offset count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(t.Name(c.addr), c.name);
  }
  uint64_t delta = 0;
  EXPECT_STREQ(SymtabName(t.mem, 0x400022, &delta), "c");
  EXPECT_EQ(delta, 2u);
}

// Halving over many slots finds exactly what a linear scan finds.
TEST(SymtabFind, AgreesWithLinearScan) {
  std::vector<Sym> syms;
  std::vector<std::string> names;
  names.reserve(700);
  // The names are complete before the next loop takes c_str() pointers, since a growing vector
  // would move the strings and leave those pointers dangling.
  for (int i = 0; i < 700; ++i) names.push_back("f" + std::to_string(i));
  for (int i = 0; i < 700; ++i)  // gaps and touching neighbours alike
    syms.push_back({names[i].c_str(), kFunc, 0x400000 + 7u * i + (i % 3), 1u + i % 9});
  std::string table, err;
  ASSERT_TRUE(MakeSymtab(MakeElf({{0x400000, 0x2000}}, syms), &table, &err)) << err;
  Loaded t(table);
  ASSERT_TRUE(t.ok);
  uint64_t n = SymtabCount(t.mem);
  // Starts below the base and runs past the last symbol, which ends at 0x401323, so misses on both
  // sides are compared too.
  for (uint64_t a = 0x3FFFF0; a < 0x401400; ++a) {
    // Slots don't overlap, so at most one matches; -1 is also what SymtabFind gives when none
    // does.
    int64_t want = -1;
    for (uint64_t i = 0; i < n; ++i)
      if (SymtabSlotAddr(t.mem, i) <= a && a <= SymtabSlotLast(t.mem, i)) want = i;
    ASSERT_EQ(SymtabFind(t.mem, a), want) << std::hex << a;
  }
}

// The messages are compared whole, and err is reused between cases, so a failing MakeSymtab must
// replace the old text, not append to it.
TEST(MakeSymtab, RefusesWithOffset) {
  std::string table, err;
  const struct {
    const char* what;
    std::string elf;
    const char* message;
  } cases[] = {
      {"not elf", std::string(100, 'x'), "offset 0: expected an ELF header"},
      {"32-bit", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(57, '\0'),
       "offset 4: expected class 2 (64-bit) and data 1 (little-endian)"},
      {"no loads", MakeElf({}, kMixed), "program header table at 0x40: no PT_LOAD entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(MakeSymtab(c.elf, &table, &err));
    EXPECT_EQ(err, c.message);
  }
  std::string stripped = MakeElf(kLoads, kMixed);
  // The section headers are still in the bytes, but a count of 0 hides them, and that alone must
  // be reported as stripped.
  Put(&stripped, 60, 0, 2);  // e_shnum
  EXPECT_FALSE(MakeSymtab(stripped, &table, &err));
  EXPECT_NE(err.find("stripped"), std::string::npos) << err;
}

TEST(SymtabInit, RefusesBadTables) {
  std::string good, err;
  ASSERT_TRUE(MakeSymtab(MakeElf(kLoads, kMixed), &good, &err)) << err;
  const uint64_t slots = 0x48;
  // One field to overwrite in a good table. A slot is two 32-bit offsets from the base, first then
  // last, so slots + 8 is the start of slot 1 and slots + 12 its last byte. Slot 0 covers 0 to
  // 0xF: a start of 5 falls inside it, and 0xF still shares its final byte. Only 0x10 or more is
  // accepted there.
  struct Case {
    const char* what;
    size_t at;
    uint64_t value;
    int width;
  } cases[] = {
      {"magic", 0, 'X', 1},
      {"version", 4, 2, 4},
      {"count past the names", 8, 1000000, 8},
      {"size past the bytes", 0x10, good.size() + 4096, 8},
      {"names offset inside the slots", 0x40, 0x48 + 8, 4},
      {"names offset past the end", 0x40, good.size(), 4},
      {"pool offset past the end", 0x44, good.size(), 4},
      {"slot last before first", slots + 12, 0, 4},
      {"slots overlapping", slots + 8, 0x5, 4},
      {"slot beginning on the last byte of the one before", slots + 8, 0xF, 4},
      {"name outside the pool", Get(good, 0x40, 4), good.size(), 4},
      {"last byte not zero", good.size() - 1, 'x', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the refusal can come only from the one changed field.
    std::string bad = good;
    Put(&bad, c.at, c.value, c.width);
    Loaded t(bad);
    EXPECT_FALSE(t.ok);
    // The good table has zero here, so a nonzero value would mean SymtabInit stored an address
    // before its checks were done.
    EXPECT_EQ(Get(std::string(static_cast<char*>(t.mem), 0x40), 0x30, 8), 0u)
        << "a refused table keeps its in-memory fields";
  }
  Loaded t(good);
  ASSERT_TRUE(t.ok);
  // On success the file's offsets become absolute addresses inside this copy, so an initialised
  // table is tied to where it lies in memory.
  EXPECT_EQ(Get(std::string(static_cast<char*>(t.mem), 0x40), 0x30, 8),
            reinterpret_cast<uintptr_t>(t.mem) + Get(good, 0x40, 4));
  EXPECT_EQ(Get(std::string(static_cast<char*>(t.mem), 0x40), 0x38, 8),
            reinterpret_cast<uintptr_t>(t.mem) + Get(good, 0x44, 4));
  // One byte short of the 0x48-byte header, so even a good table is refused.
  EXPECT_FALSE(SymtabInit(t.mem, 0x47));
}

}  // namespace
