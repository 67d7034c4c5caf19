// The SYMT reader's checks on a table laid out here byte by byte: each
// refusal with the smallest change that reaches it, and its bound from the
// side that is still taken. The table is copied into memory of exactly its
// size, so a read past it is seen under ASan.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/symtab.h"

namespace {

void Put(std::string* s, size_t at, uint64_t v, int width) {
  if (s->size() < at + width) s->resize(at + width, '\0');
  for (int i = 0; i < width; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Two symbols, "f" at [0x10, 0x1f] and "g" at [0x20, 0x2f]:
//   0x48 slots (16 bytes), 0x58 name offsets (8), 0x60 pool "f\0g\0", size 0x64.
std::string Table() {
  std::string t(0x64, '\0');
  memcpy(t.data(), "SYMT", 4);
  Put(&t, kSymtVersion, 1, 4);
  Put(&t, kSymtCount, 2, 8);
  Put(&t, kSymtSize, 0x64, 8);
  Put(&t, kSymtMapSize, 0x64, 8);
  Put(&t, kSymtAddrBase, 0x400000, 8);
  Put(&t, kSymtAddrEnd, 0x40002f, 8);
  Put(&t, kSymtNamesOffset, 0x58, 4);
  Put(&t, kSymtPoolOffset, 0x60, 4);
  Put(&t, 0x48, 0x10, 4), Put(&t, 0x4c, 0x1f, 4);
  Put(&t, 0x50, 0x20, 4), Put(&t, 0x54, 0x2f, 4);
  Put(&t, 0x58, 0, 4), Put(&t, 0x5c, 2, 4);
  memcpy(t.data() + 0x60, "f\0g\0", 4);
  return t;
}

bool Init(const std::string& t, size_t n) {
  void* mem = malloc(n ? n : 1);
  memcpy(mem, t.data(), n);
  bool ok = SymtabInit(mem, n);
  if (ok) {
    // A table that is taken answers for each of its symbols.
    for (uint64_t i = 0; i < SymtabCount(mem); ++i) {
      EXPECT_NE(SymtabSlotName(mem, i), nullptr);
      EXPECT_EQ(SymtabFind(mem, SymtabSlotAddr(mem, i)), static_cast<int64_t>(i));
    }
  }
  free(mem);
  return ok;
}

TEST(SymtabReader, EveryRefusalAndItsBound) {
  const struct {
    const char* what;
    std::function<void(std::string*)> change;
    size_t n;  // bytes given to the reader; 0: the table's size
    bool ok;
  } rows[] = {
      {"the table as laid out", [](std::string*) {}, 0, true},
      {"fewer bytes than a header", [](std::string*) {}, kSymtHeaderSize - 1, false},
      {"magic", [](std::string* t) { (*t)[3] = 'X'; }, 0, false},
      {"version 0", [](std::string* t) { Put(t, kSymtVersion, 0, 4); }, 0, false},
      {"version 2", [](std::string* t) { Put(t, kSymtVersion, 2, 4); }, 0, false},
      {"size a byte past the bytes", [](std::string* t) { Put(t, kSymtSize, 0x65, 8); }, 0,
       false},
      {"size below a header",
       [](std::string* t) { Put(t, kSymtSize, kSymtHeaderSize - 1, 8); }, 0, false},
      {"bytes past the size are not looked at",
       [](std::string* t) { t->append("xyz"); }, 0, true},
      {"one symbol", [](std::string* t) { Put(t, kSymtCount, 1, 8); }, 0, true},
      {"count past what the slots can hold",
       [](std::string* t) { Put(t, kSymtCount, (0x64 - 0x48) / 8 + 1, 8); }, 0, false},
      {"count a huge number", [](std::string* t) { Put(t, kSymtCount, 1ull << 61, 8); }, 0,
       false},
      {"names offset a byte inside the slots",
       [](std::string* t) { Put(t, kSymtNamesOffset, 0x57, 4); }, 0, false},
      {"names offset past the size",
       [](std::string* t) { Put(t, kSymtNamesOffset, 0x65, 4); }, 0, false},
      {"name offsets running past the size",
       [](std::string* t) { Put(t, kSymtNamesOffset, 0x5d, 4); }, 0, false},
      {"name offsets ending at the size",
       [](std::string* t) {
         // Names at 0x5c..0x63, the pool of one byte at 0x63 (the last one).
         Put(t, kSymtNamesOffset, 0x5c, 4);
         Put(t, 0x5c, 0, 4), Put(t, 0x60, 0, 4);
         Put(t, kSymtPoolOffset, 0x63, 4);
       },
       0, true},
      {"pool at the last byte",
       [](std::string* t) {
         Put(t, kSymtPoolOffset, 0x63, 4);
         Put(t, 0x5c, 0, 4);
       },
       0, true},
      {"pool at the size", [](std::string* t) { Put(t, kSymtPoolOffset, 0x64, 4); }, 0, false},
      {"no symbols, pool at the last byte",
       [](std::string* t) { Put(t, kSymtCount, 0, 8), Put(t, kSymtPoolOffset, 0x63, 4); }, 0,
       true},
      {"no symbols, pool at the size",
       [](std::string* t) { Put(t, kSymtCount, 0, 8), Put(t, kSymtPoolOffset, 0x64, 4); }, 0,
       false},
      // Bytes past the table's size that would pass for name offsets: the
      // array must end inside the size, not inside the bytes given.
      {"one name offset ending at the size",
       [](std::string* t) {
         Put(t, kSymtCount, 1, 8), Put(t, kSymtNamesOffset, 0x60, 4);
         Put(t, kSymtPoolOffset, 0, 4), Put(t, 0x60, 0, 4);
         t->append(4, '\0');
       },
       0, true},
      {"one name offset running a byte past the size",
       [](std::string* t) {
         Put(t, kSymtCount, 1, 8), Put(t, kSymtNamesOffset, 0x61, 4);
         Put(t, kSymtPoolOffset, 0, 4), Put(t, 0x60, 0, 4);
         t->append(4, '\0');
       },
       0, false},
      {"last byte not zero", [](std::string* t) { (*t)[0x63] = 'g'; }, 0, false},
      {"a slot of one byte",
       [](std::string* t) { Put(t, 0x4c, 0x10, 4); }, 0, true},
      {"a slot ending before it begins", [](std::string* t) { Put(t, 0x4c, 0x0f, 4); }, 0,
       false},
      {"the second slot on the first one's last byte",
       [](std::string* t) { Put(t, 0x50, 0x1f, 4); }, 0, false},
      {"the second slot right after the first",
       [](std::string* t) { Put(t, 0x4c, 0x1e, 4), Put(t, 0x50, 0x1f, 4); }, 0, true},
      {"the second slot before the first", [](std::string* t) { Put(t, 0x50, 0x05, 4); }, 0,
       false},
      {"a name at the pool's last byte", [](std::string* t) { Put(t, 0x5c, 3, 4); }, 0, true},
      {"a name at the end of the pool", [](std::string* t) { Put(t, 0x5c, 4, 4); }, 0, false},
      {"the first name outside the pool", [](std::string* t) { Put(t, 0x58, 4, 4); }, 0,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string t = Table();
    row.change(&t);
    EXPECT_EQ(Init(t, row.n ? row.n : t.size()), row.ok);
  }
}

TEST(SymtabReader, LooksUpAtEachSlotsEdges) {
  std::string t = Table();
  void* mem = malloc(t.size());
  memcpy(mem, t.data(), t.size());
  ASSERT_TRUE(SymtabInit(mem, t.size()));
  const struct {
    uint64_t addr;
    int64_t slot;
    uint64_t delta;
  } rows[] = {
      {0x40000f, -1, 0}, {0x400010, 0, 0}, {0x40001f, 0, 0xf}, {0x400020, 1, 0},
      {0x40002f, 1, 0xf}, {0x400030, -1, 0}, {0x3fffff, -1, 0}, {0x400000 + (1ull << 32), -1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.addr);
    EXPECT_EQ(SymtabFind(mem, row.addr), row.slot);
    uint64_t delta = 99;
    const char* name = SymtabName(mem, row.addr, &delta);
    if (row.slot < 0) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, row.slot == 0 ? "f" : "g");
      EXPECT_EQ(delta, row.delta);
    }
  }
  free(mem);
}

}  // namespace
