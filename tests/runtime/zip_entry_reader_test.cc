// The zip store's walk over central directory entries and its extraction,
// on an archive laid out here byte by byte: every refusal of ZipNextEntry
// and ZipReadEntry with the smallest change that reaches it, and each bound
// from the side that is still taken (a directory ending at its size, data
// ending at the end of the file, a zip64 field of exactly 8 bytes).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/zipstore.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Put16(Bytes* b, size_t at, unsigned v) {
  (*b)[at] = v & 255, (*b)[at + 1] = (v >> 8) & 255;
}
void Put32(Bytes* b, size_t at, uint32_t v) { Put16(b, at, v & 0xffff), Put16(b, at + 2, v >> 16); }
void Add16(Bytes* b, unsigned v) { b->push_back(v & 255), b->push_back((v >> 8) & 255); }
void Add32(Bytes* b, uint32_t v) { Add16(b, v & 0xffff), Add16(b, v >> 16); }
void Add64(Bytes* b, uint64_t v) { Add32(b, static_cast<uint32_t>(v)), Add32(b, v >> 32); }

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

std::string Deflate(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One entry's parts as the archive will hold them.
struct Entry {
  std::string name = "a";
  std::string data = "hello";   // uncompressed
  unsigned method = 0;
  std::string packed;           // the bytes stored; empty: data or its deflation
  Bytes extra;                  // central directory extra field
  uint32_t csize = 0, usize = 0, offset = 0;  // 0: the true value
  bool all_ones = false;        // sizes and offset as 0xFFFFFFFF, in extra
};

// Where the parts landed.
struct Laid {
  Bytes file;
  size_t local = 0;   // local header of the entry
  size_t cdir = 0;    // its central directory entry
  size_t end = 0;     // the end record
};

Laid Lay(Entry e) {
  Laid l;
  Bytes& a = l.file;
  if (e.packed.empty()) e.packed = e.method == 8 ? Deflate(e.data) : e.data;
  // Eight bytes of something else first, so that offsets are not 0.
  a.assign(8, 'x');
  l.local = a.size();
  Add32(&a, 0x04034b50);
  Add16(&a, 20), Add16(&a, 0), Add16(&a, static_cast<unsigned>(e.method)), Add32(&a, 0);
  Add32(&a, Crc(e.data)), Add32(&a, static_cast<uint32_t>(e.packed.size()));
  Add32(&a, static_cast<uint32_t>(e.data.size()));
  Add16(&a, static_cast<unsigned>(e.name.size())), Add16(&a, 0);
  a.insert(a.end(), e.name.begin(), e.name.end());
  a.insert(a.end(), e.packed.begin(), e.packed.end());
  l.cdir = a.size();
  uint32_t csize = e.csize ? e.csize : static_cast<uint32_t>(e.packed.size());
  uint32_t usize = e.usize ? e.usize : static_cast<uint32_t>(e.data.size());
  uint32_t offset = e.offset ? e.offset : static_cast<uint32_t>(l.local);
  if (e.all_ones) {
    Bytes x;
    Add16(&x, 1), Add16(&x, 24), Add64(&x, usize), Add64(&x, csize), Add64(&x, offset);
    e.extra.insert(e.extra.begin(), x.begin(), x.end());
    csize = usize = offset = 0xFFFFFFFF;
  }
  Add32(&a, 0x02014b50);
  Add16(&a, 0x031E), Add16(&a, 20), Add16(&a, 0), Add16(&a, static_cast<unsigned>(e.method));
  Add32(&a, 0);
  Add32(&a, Crc(e.data)), Add32(&a, csize), Add32(&a, usize);
  Add16(&a, static_cast<unsigned>(e.name.size())), Add16(&a, static_cast<unsigned>(e.extra.size()));
  Add16(&a, 0), Add16(&a, 0), Add16(&a, 0), Add32(&a, 0100644u << 16), Add32(&a, offset);
  a.insert(a.end(), e.name.begin(), e.name.end());
  a.insert(a.end(), e.extra.begin(), e.extra.end());
  l.end = a.size();
  Add32(&a, 0x06054b50);
  Add16(&a, 0), Add16(&a, 0), Add16(&a, 1), Add16(&a, 1);
  Add32(&a, static_cast<uint32_t>(l.end - l.cdir)), Add32(&a, static_cast<uint32_t>(l.cdir));
  Add16(&a, 0);
  return l;
}

// The outcome of walking the archive and reading its entry, as one word.
std::string Walk(const Bytes& file, size_t cap_less = 0) {
  ZipStore z;
  if (!ZipFindStore(file.data(), file.size(), &z)) return "no store";
  uint64_t cursor = 0;
  ZipEntry e;
  int rc = ZipNextEntry(z, &cursor, &e);
  if (rc == 0) return "no entry";
  if (rc < 0) return "malformed";
  std::string out(e.usize + 1, '\0');
  if (!ZipReadEntry(z, e, out.data(), e.usize - cap_less)) return "unreadable";
  out.resize(e.usize);
  if (ZipNextEntry(z, &cursor, &e) != 0) return "no end";
  return "read " + out;
}

TEST(ZipEntryReader, EveryRefusalAndItsBound) {
  const struct {
    const char* what;
    std::function<void(Entry*)> entry;          // before laying out
    std::function<void(Laid*)> bytes;           // after
    const char* want;
  } rows[] = {
      {"stored", nullptr, nullptr, "read hello"},
      {"deflated", [](Entry* e) { e->method = 8; }, nullptr, "read hello"},
      {"empty", [](Entry* e) { e->data = ""; }, nullptr, "read "},
      {"central signature", nullptr, [](Laid* l) { l->file[l->cdir + 3] = 9; }, "malformed"},
      {"name running past the directory",
       nullptr, [](Laid* l) { Put16(&l->file, l->cdir + 28, 2); }, "malformed"},
      {"extra field running past the directory",
       nullptr, [](Laid* l) { Put16(&l->file, l->cdir + 30, 1); }, "malformed"},
      {"comment running past the directory",
       nullptr, [](Laid* l) { Put16(&l->file, l->cdir + 32, 1); }, "malformed"},
      {"directory size a byte short of the entry",
       nullptr,
       [](Laid* l) {
         Put32(&l->file, l->end + 12, static_cast<uint32_t>(l->end - l->cdir - 1));
       },
       "malformed"},
      {"directory size below a header",
       [](Entry* e) { e->name = ""; },
       [](Laid* l) {
         Put32(&l->file, l->end + 12, 45);
         Put16(&l->file, l->end + 8, 0), Put16(&l->file, l->end + 10, 0);
       },
       "malformed"},
      {"directory size a byte past the entry",
       nullptr,
       [](Laid* l) {
         // A stray byte after the entry, counted in: the walk stops on it.
         l->file.insert(l->file.begin() + static_cast<long>(l->end), 'z');
         l->end += 1;
         Put32(&l->file, l->end + 12, static_cast<uint32_t>(l->end - l->cdir));
       },
       "no end"},
      {"local header at the last 30 bytes of the file",
       nullptr,
       [](Laid* l) {
         // A copy of the local header ending the file, the entry empty.
         Bytes local(l->file.begin() + static_cast<long>(l->local),
                     l->file.begin() + static_cast<long>(l->local) + 30);
         Put16(&local, 26, 0), Put32(&local, 18, 0), Put32(&local, 22, 0);
         Put32(&l->file, l->cdir + 20, 0), Put32(&l->file, l->cdir + 24, 0);
         Put32(&l->file, l->cdir + 16, 0);
         Put16(&l->file, l->end + 20, 30);  // the end record's comment
         Put32(&l->file, l->cdir + 42, static_cast<uint32_t>(l->file.size()));
         l->file.insert(l->file.end(), local.begin(), local.end());
       },
       "read "},
      {"local header a byte past the end of the file",
       nullptr,
       [](Laid* l) {
         Put32(&l->file, l->cdir + 42, static_cast<uint32_t>(l->file.size() - 29));
       },
       "malformed"},
      {"local header offset far past the file",
       nullptr, [](Laid* l) { Put32(&l->file, l->cdir + 42, 0xFFFFFFF0); }, "malformed"},
      {"local signature", nullptr, [](Laid* l) { l->file[l->local + 2] = 9; }, "malformed"},
      {"local name length taking the data past the file",
       nullptr,
       [](Laid* l) { Put16(&l->file, l->local + 26, static_cast<unsigned>(l->file.size())); },
       "malformed"},
      {"data ending at the end of the file",
       nullptr,
       [](Laid* l) {
         // The data moved into the end record's comment, the last bytes of
         // the file, by the local extra length.
         Put16(&l->file, l->end + 20, 5);
         for (char c : std::string("hello")) l->file.push_back(static_cast<unsigned char>(c));
         size_t data = l->local + 30 + 1;
         Put16(&l->file, l->local + 28, static_cast<unsigned>(l->file.size() - 5 - data));
       },
       "read hello"},
      {"data a byte past the end of the file",
       nullptr,
       [](Laid* l) {
         Put16(&l->file, l->end + 20, 5);
         for (char c : std::string("hello")) l->file.push_back(static_cast<unsigned char>(c));
         size_t data = l->local + 30 + 1;
         Put16(&l->file, l->local + 28, static_cast<unsigned>(l->file.size() - 4 - data));
       },
       "malformed"},
      {"zip64 fields of exactly their size", [](Entry* e) { e->all_ones = true; }, nullptr,
       "read hello"},
      {"zip64 field a byte short",
       [](Entry* e) { e->all_ones = true; },
       [](Laid* l) {
         // The field's length 23: its last value is cut.
         Put16(&l->file, l->cdir + 46 + 1 + 2, 23);
         Put16(&l->file, l->cdir + 30, 27);
       },
       "malformed"},
      {"zip64 field running past the extra field",
       [](Entry* e) { e->all_ones = true; },
       [](Laid* l) { Put16(&l->file, l->cdir + 46 + 1 + 2, 25); }, "malformed"},
      {"a zip64 field after another field",
       [](Entry* e) {
         e->all_ones = true;
         e->extra = {0x55, 0x54, 1, 0, 7};  // a one-byte field of tag 0x5455 first
       },
       [](Laid* l) {
         // Lay put the zip64 field first; swap the two fields.
         size_t x = l->cdir + 46 + 1;
         Bytes f(l->file.begin() + static_cast<long>(x), l->file.begin() + static_cast<long>(x) + 33);
         Bytes swapped(f.begin() + 28, f.end());
         swapped.insert(swapped.end(), f.begin(), f.begin() + 28);
         memcpy(l->file.data() + x, swapped.data(), swapped.size());
       },
       "read hello"},
      {"three bytes of extra field are no field",
       [](Entry* e) { e->extra = {1, 0, 0}; }, nullptr, "read hello"},
      {"stored sizes that differ",
       [](Entry* e) { e->usize = 4; }, nullptr, "unreadable"},
      {"an unknown method",
       nullptr,
       [](Laid* l) { Put16(&l->file, l->cdir + 10, 9); },
       "unreadable"},
      {"deflated data cut short",
       [](Entry* e) { e->method = 8; e->data = std::string(3000, 'q') + "end"; },
       [](Laid* l) {
         uint32_t csize = l->file[l->cdir + 20] | l->file[l->cdir + 21] << 8;
         Put32(&l->file, l->cdir + 20, csize - 1);
       },
       "unreadable"},
      {"deflated data giving more than usize",
       [](Entry* e) { e->method = 8; e->usize = 4; }, nullptr, "unreadable"},
      {"deflated data giving less than usize",
       [](Entry* e) { e->method = 8; e->usize = 6; }, nullptr, "unreadable"},
      {"deflated data that is no deflate stream",
       [](Entry* e) { e->method = 8; e->packed = std::string("\xff\xff\xff\xff\xff", 5); },
       nullptr, "unreadable"},
      {"CRC-32", nullptr, [](Laid* l) { l->file[l->cdir + 16] ^= 1; }, "unreadable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Entry e;
    if (row.entry) row.entry(&e);
    Laid l = Lay(e);
    if (row.bytes) row.bytes(&l);
    EXPECT_EQ(Walk(l.file), row.want);
  }
}

// The buffer bound of ZipReadEntry: exactly usize bytes are enough, one
// fewer is refused, stored and deflated.
TEST(ZipEntryReader, BufferOfExactlyTheSize) {
  for (unsigned method : {0u, 8u}) {
    SCOPED_TRACE(method);
    Entry e;
    e.method = method;
    Laid l = Lay(e);
    EXPECT_EQ(Walk(l.file, 0), "read hello");
    EXPECT_EQ(Walk(l.file, 1), "unreadable");
  }
}

// ZipFindEntry walks count entries and no more: an entry past the count is
// not found, and a count past the entries finds nothing after them.
TEST(ZipEntryReader, FindStopsAtTheCount) {
  Entry e;
  Laid l = Lay(e);
  ZipStore z;
  ASSERT_TRUE(ZipFindStore(l.file.data(), l.file.size(), &z));
  ZipEntry found;
  EXPECT_TRUE(ZipFindEntry(z, "a", 1, &found));
  EXPECT_FALSE(ZipFindEntry(z, "b", 1, &found));
  z.count = 0;
  EXPECT_FALSE(ZipFindEntry(z, "a", 1, &found));
  z.count = 2;
  EXPECT_FALSE(ZipFindEntry(z, "b", 1, &found));
  // A cursor at the directory's end is its end; one past it is no cursor.
  uint64_t cursor = z.cdir_size;
  EXPECT_EQ(ZipNextEntry(z, &cursor, &found), 0);
  cursor = z.cdir_size + 1;
  EXPECT_EQ(ZipNextEntry(z, &cursor, &found), -1);
  // Even where a valid entry lies past the directory's end: a store whose
  // directory is said to begin 20 bytes early and be 10 long, a cursor of 20.
  ZipStore early = z;
  early.cdir_offset -= 20;
  early.cdir_size = 10;
  cursor = 20;
  EXPECT_EQ(ZipNextEntry(early, &cursor, &found), -1);
}

}  // namespace
