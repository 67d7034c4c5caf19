// The zip store reader against archives written by the zip command.
#include "runtime/zipstore.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

class ZipDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }

  void Write(const std::string& name, const std::string& data) {
    std::string path = dir_ + "/" + name;
    std::string parent = path.substr(0, path.rfind('/'));
    ASSERT_EQ(system(("mkdir -p '" + parent + "'").c_str()), 0);
    std::ofstream(path, std::ios::binary) << data;
  }

  // Runs zip in the fixture's directory, e.g. Zip("-q a.zip f").
  void Zip(const std::string& args) {
    std::string cmd = "cd '" + dir_ + "' && zip " + args + " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }

  Bytes Read(const std::string& name) {
    std::ifstream f(dir_ + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  TempDir tmp_{"zipstore_test"};
  std::string dir_;
};

// Every entry's name and extracted content.
std::map<std::string, std::string> Extract(const ZipStore& z) {
  std::map<std::string, std::string> out;
  uint64_t cursor = 0;
  ZipEntry e;
  int rc;
  while ((rc = ZipNextEntry(z, &cursor, &e)) == 1) {
    std::string data(e.usize, '\0');
    EXPECT_TRUE(ZipReadEntry(z, e, data.data(), data.size()))
        << std::string(e.name, e.namelen);
    out[std::string(e.name, e.namelen)] = data;
  }
  EXPECT_EQ(rc, 0);
  return out;
}

std::string Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + " of some text\n";
  s.resize(n);
  return s;
}

std::string Noise(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// Where the central directory entry of that name begins in the file.
uint64_t CentralHeaderOf(const ZipStore& z, const char* name) {
  uint64_t cursor = 0, at = 0;
  ZipEntry e;
  while (at = z.cdir_offset + cursor, ZipNextEntry(z, &cursor, &e) == 1) {
    if (std::string(e.name, e.namelen) == name) return at;
  }
  ADD_FAILURE() << "no central directory entry " << name;
  return 0;
}

TEST_F(ZipDir, StoredAndDeflatedEntries) {
  Write("text.txt", Text(50000));
  Write("dir/noise.bin", Noise(3000, 7));
  Write("empty", "");
  Zip("-q -X -n .bin a.zip text.txt dir/noise.bin empty");
  Bytes a = Read("a.zip");
  ZipStore z;
  ASSERT_TRUE(ZipFindStore(a.data(), a.size(), &z));
  EXPECT_FALSE(z.zip64);
  EXPECT_EQ(z.count, 3u);
  EXPECT_EQ(z.end_offset, a.size() - 22);

  ZipEntry e;
  ASSERT_TRUE(ZipFindEntry(z, "text.txt", 8, &e));
  EXPECT_EQ(e.method, 8u);
  EXPECT_LT(e.csize, e.usize);
  ASSERT_TRUE(ZipFindEntry(z, "dir/noise.bin", 13, &e));
  EXPECT_EQ(e.method, 0u);
  EXPECT_EQ(e.mode & 0170000, 0100000u) << std::oct << e.mode;  // a regular file
  EXPECT_FALSE(ZipFindEntry(z, "dir/noise.bi", 12, &e));

  auto files = Extract(z);
  EXPECT_EQ(files["text.txt"], Text(50000));
  EXPECT_EQ(files["dir/noise.bin"], Noise(3000, 7));
  EXPECT_EQ(files["empty"], "");
  EXPECT_EQ(files.size(), 3u);

  // Data that does not match its CRC-32 is refused, stored or deflated: a
  // data bit flipped (which inflation itself may already refuse), and the
  // CRC-32 field alone changed with the data intact, in the central
  // directory that the reader takes it from and in the local header.
  for (const char* name : {"dir/noise.bin", "text.txt"}) {
    for (bool crc_field : {false, true}) {
      SCOPED_TRACE(std::string(name) + (crc_field ? ": CRC-32 field" : ": data bit"));
      ASSERT_TRUE(ZipFindEntry(z, name, strlen(name), &e));
      Bytes spoilt = a;
      if (crc_field) {
        spoilt[CentralHeaderOf(z, name) + 16] ^= 0x01;
        spoilt[e.header_offset + 14] ^= 0x01;
      } else {
        spoilt[e.data_offset + e.csize / 2] ^= 0x10;
      }
      ZipStore y;
      ASSERT_TRUE(ZipFindStore(spoilt.data(), spoilt.size(), &y));
      ASSERT_TRUE(ZipFindEntry(y, name, strlen(name), &e));
      std::string out(e.usize, '\0');
      EXPECT_FALSE(ZipReadEntry(y, e, out.data(), out.size()));
    }
  }

  // Too small a buffer is refused rather than overrun.
  ASSERT_TRUE(ZipFindEntry(z, "text.txt", 8, &e));
  std::string small(e.usize - 1, '\0');
  EXPECT_FALSE(ZipReadEntry(z, e, small.data(), small.size()));
}

void Append16(Bytes* b, unsigned v) { b->push_back(v & 255), b->push_back((v >> 8) & 255); }
void Append32(Bytes* b, uint32_t v) { Append16(b, v & 0xffff), Append16(b, v >> 16); }
void Append64(Bytes* b, uint64_t v) { Append32(b, static_cast<uint32_t>(v)), Append32(b, v >> 32); }

// An archive of one deflated entry whose central directory entry gives both
// sizes only in its zip64 extra field (the 32-bit fields all ones), as zip
// does for entries of 4 GiB and more: the uncompressed size first, then the
// compressed one. zip -fz itself moves only the uncompressed size there.
Bytes BothSizesInZip64Extra(const std::string& name, const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes packed(deflateBound(&zs, data.size()));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                             static_cast<uInt>(data.size())));
  Bytes a;
  Append32(&a, 0x04034b50);  // local header
  Append16(&a, 20), Append16(&a, 0), Append16(&a, 8), Append32(&a, 0);
  Append32(&a, crc), Append32(&a, static_cast<uint32_t>(packed.size()));
  Append32(&a, static_cast<uint32_t>(data.size()));
  Append16(&a, static_cast<unsigned>(name.size())), Append16(&a, 0);
  a.insert(a.end(), name.begin(), name.end());
  a.insert(a.end(), packed.begin(), packed.end());
  uint64_t cdir = a.size();
  Append32(&a, 0x02014b50);  // central directory entry
  Append16(&a, 0x032D), Append16(&a, 45), Append16(&a, 0), Append16(&a, 8), Append32(&a, 0);
  Append32(&a, crc), Append32(&a, 0xFFFFFFFF), Append32(&a, 0xFFFFFFFF);
  Append16(&a, static_cast<unsigned>(name.size())), Append16(&a, 20), Append16(&a, 0);
  Append16(&a, 0), Append16(&a, 0), Append32(&a, 0100644u << 16), Append32(&a, 0);
  a.insert(a.end(), name.begin(), name.end());
  Append16(&a, 1), Append16(&a, 16), Append64(&a, data.size()), Append64(&a, packed.size());
  uint64_t cdir_size = a.size() - cdir;
  Append32(&a, 0x06054b50);  // end record
  Append16(&a, 0), Append16(&a, 0), Append16(&a, 1), Append16(&a, 1);
  Append32(&a, static_cast<uint32_t>(cdir_size)), Append32(&a, static_cast<uint32_t>(cdir));
  Append16(&a, 0);
  return a;
}

TEST_F(ZipDir, Zip64Records) {
  Write("text.txt", Text(20000));
  Write("noise.bin", Noise(500, 3));
  Zip("-q -X -fz b.zip text.txt noise.bin");
  Bytes b = Read("b.zip");
  ZipStore z;
  ASSERT_TRUE(ZipFindStore(b.data(), b.size(), &z));
  EXPECT_TRUE(z.zip64);
  EXPECT_EQ(z.count, 2u);
  auto files = Extract(z);
  EXPECT_EQ(files["text.txt"], Text(20000));
  EXPECT_EQ(files["noise.bin"], Noise(500, 3));

  // Both sizes in the extra field, of different values: unzip, which nobody
  // here wrote, reads the crafted archive as we do.
  Bytes both = BothSizesInZip64Extra("text.txt", Text(30000));
  {
    std::ofstream(dir_ + "/both.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(both.data()), static_cast<std::streamsize>(both.size()));
    FILE* p = popen(("unzip -p '" + dir_ + "/both.zip' text.txt").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string unzipped;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) unzipped.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(unzipped, Text(30000));
  }
  ASSERT_TRUE(ZipFindStore(both.data(), both.size(), &z));
  ZipEntry e;
  ASSERT_TRUE(ZipFindEntry(z, "text.txt", 8, &e));
  EXPECT_EQ(e.usize, 30000u);
  EXPECT_LT(e.csize, e.usize);
  EXPECT_EQ(Extract(z)["text.txt"], Text(30000));
}

// Where the end record sits relative to the end of the file: a long comment
// plus bytes appended after the archive move it back.
TEST_F(ZipDir, SearchWindow) {
  Write("f", "hello");
  struct Row {
    size_t comment, trailer;
    bool found;
  } rows[] = {
      {0, 0, true},
      {1000, 0, true},
      {65535, 0, true},
      {65535, kZipSearchWindow - 22 - 65535, true},      // exactly at the edge
      {65535, kZipSearchWindow - 22 - 65535 + 1, false},  // one byte past it
      {100, kZipSearchWindow, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.comment) + " + " + std::to_string(row.trailer));
    std::string name = "c" + std::to_string(row.comment) + ".zip";
    unlink((dir_ + "/" + name).c_str());
    Zip("-q -X " + name + " f");
    Bytes a = Read(name);
    // zip takes comments as text lines; set the comment in the end record.
    a[a.size() - 2] = row.comment & 255;
    a[a.size() - 1] = row.comment >> 8;
    a.insert(a.end(), row.comment, 'c');
    a.insert(a.end(), row.trailer, 0);
    ZipStore z;
    ASSERT_EQ(ZipFindStore(a.data(), a.size(), &z), row.found);
    if (row.found) {
      EXPECT_EQ(z.end_offset, a.size() - 22 - row.comment - row.trailer);
      EXPECT_EQ(Extract(z)["f"], "hello");
    }
  }
}

void Put16(unsigned char* p, unsigned v) { p[0] = v & 255, p[1] = (v >> 8) & 255; }
void Put32(unsigned char* p, uint32_t v) { Put16(p, v & 0xffff), Put16(p + 2, v >> 16); }
uint32_t Get32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// False end records in the comment, after the real one: each breaks one rule
// and must be passed over, so the real record describes the store.
TEST_F(ZipDir, InvalidEndRecordsArePassedOver) {
  Write("f", "hello");
  Zip("-q -X base.zip f");
  Bytes base = Read("base.zip");
  ZipStore real;
  ASSERT_TRUE(ZipFindStore(base.data(), base.size(), &real));

  struct Row {
    const char* name;
    void (*spoil)(unsigned char* fake, uint64_t at, const ZipStore& real);
  } rows[] = {
      {"directory runs past the record",
       [](unsigned char* f, uint64_t at, const ZipStore& r) {
         Put32(f + 12, static_cast<uint32_t>(at - r.cdir_offset + 1));
       }},
      {"disk numbers differ", [](unsigned char* f, uint64_t, const ZipStore&) { Put16(f + 4, 1); }},
      {"counts differ", [](unsigned char* f, uint64_t, const ZipStore&) { Put16(f + 8, 2); }},
      {"directory smaller than 46 per entry",
       [](unsigned char* f, uint64_t, const ZipStore&) { Put32(f + 12, 45); }},
      {"offset all ones",
       [](unsigned char* f, uint64_t, const ZipStore&) { Put32(f + 16, 0xFFFFFFFF); }},
      {"comment past the end of the file",
       [](unsigned char* f, uint64_t, const ZipStore&) { Put16(f + 20, 60); }},
      {"locator naming garbage",
       [](unsigned char* f, uint64_t, const ZipStore&) {
         memcpy(f, "PK\6\7", 4);
         Put32(f + 8, 5);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes a = base;
    // Make the real record's comment 40 bytes holding a copy of the record.
    Put16(a.data() + real.end_offset + 20, 40);
    uint64_t at = a.size() + 10;
    a.resize(a.size() + 40, 'x');
    memcpy(a.data() + at, a.data() + real.end_offset, 22);
    Put16(a.data() + at + 20, 0);
    {
      ZipStore z;  // unspoilt, the copy in the comment is itself valid
      ASSERT_TRUE(ZipFindStore(a.data(), a.size(), &z));
      EXPECT_EQ(z.end_offset, at);
    }
    row.spoil(a.data() + at, at, real);
    ZipStore z;
    ASSERT_TRUE(ZipFindStore(a.data(), a.size(), &z));
    EXPECT_EQ(z.end_offset, real.end_offset);
    EXPECT_EQ(Extract(z)["f"], "hello");
  }
}

uint64_t Get64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// zip -fz writes a zip64 end record, its locator right after it, and an end
// record whose directory offset is all ones (so it is itself invalid). With
// that offset mended the end record is valid too, and the locator decides
// by where it begins: within the 127 bytes before the end record it wins.
TEST_F(ZipDir, Zip64LocatorBeforeAValidEndRecord) {
  Write("f", "hello");
  Zip("-q -X -fz z.zip f");
  Bytes base = Read("z.zip");
  ASSERT_GT(base.size(), 42u + 56u);
  const uint64_t eocd = base.size() - 22, loc = eocd - 20;
  ASSERT_EQ(memcmp(base.data() + loc, "PK\6\7", 4), 0);
  ASSERT_EQ(Get32(base.data() + eocd + 16), 0xFFFFFFFFu);
  const uint64_t z64 = Get64(base.data() + loc + 8);
  const uint64_t cdir = Get64(base.data() + z64 + 48);

  // pad: bytes put between the locator and the end record.
  struct Row {
    const char* name;
    size_t pad;
    bool mend_eocd;
    void (*spoil)(unsigned char* z64rec);
    bool found, zip64;
  } rows[] = {
      {"locator right before the end record", 0, true, nullptr, true, true},
      {"locator 127 bytes before", 107, true, nullptr, true, true},
      {"locator 128 bytes before", 108, true, nullptr, true, false},
      {"end record invalid, locator far back", 108, false, nullptr, true, true},
      {"zip64 signature wrong", 0, true, [](unsigned char* r) { r[3] = 7; }, true, false},
      {"zip64 disks differ", 0, true, [](unsigned char* r) { r[16] = 1; }, true, false},
      {"zip64 counts differ", 0, true, [](unsigned char* r) { r[24] = 2; }, true, false},
      {"zip64 directory under 46 per entry", 0, true, [](unsigned char* r) { r[40] = 45; },
       true, false},
      {"zip64 directory runs past its record", 0, true, [](unsigned char* r) { r[40] += 1; },
       true, false},
      {"zip64 directory offset huge", 0, true, [](unsigned char* r) { r[55] = 0x80; }, true,
       false},
      {"zip64 record spoilt, end record invalid", 0, false,
       [](unsigned char* r) { r[24] = 2; }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes a = base;
    if (row.mend_eocd) Put32(a.data() + eocd + 16, static_cast<uint32_t>(cdir));
    if (row.spoil) row.spoil(a.data() + z64);
    a.insert(a.begin() + static_cast<long>(eocd), row.pad, 'p');
    ZipStore z;
    ASSERT_EQ(ZipFindStore(a.data(), a.size(), &z), row.found);
    if (!row.found) continue;
    EXPECT_EQ(z.zip64, row.zip64);
    EXPECT_EQ(z.end_offset, row.zip64 ? z64 : eocd + row.pad);
    EXPECT_EQ(z.cdir_offset, cdir);
    EXPECT_EQ(Extract(z)["f"], "hello");
  }

  // A locator needs its 20 bytes: with the end record cut off it is the
  // file's last 20 bytes and describes the store; one byte fewer, nothing.
  Bytes cut(base.begin(), base.begin() + static_cast<long>(eocd));
  ZipStore z;
  ASSERT_TRUE(ZipFindStore(cut.data(), cut.size(), &z));
  EXPECT_TRUE(z.zip64);
  cut.pop_back();
  EXPECT_FALSE(ZipFindStore(cut.data(), cut.size(), &z));
}

// An entry whose data is a complete end record sits before the real one and
// never wins; a false record is ignored without harm.
TEST_F(ZipDir, FalseSignatureInsideData) {
  std::string fake = std::string("PK\5\6", 4) + std::string(18, '\0');
  Write("fake.bin", Noise(100, 1) + fake + Noise(100, 2));
  Write("g", "world");
  Zip("-q -X -0 d.zip fake.bin g");
  Bytes a = Read("d.zip");
  ZipStore z;
  ASSERT_TRUE(ZipFindStore(a.data(), a.size(), &z));
  EXPECT_EQ(z.count, 2u);
  EXPECT_EQ(z.end_offset, a.size() - 22);
  auto files = Extract(z);
  EXPECT_EQ(files["g"], "world");
  EXPECT_EQ(files["fake.bin"], Noise(100, 1) + fake + Noise(100, 2));

  // Only the data's record is left (the real one destroyed): it describes an
  // empty store, which is valid (a directory of 0 entries at offset 0).
  Bytes b = a;
  memset(b.data() + z.end_offset, 0, 4);
  ZipStore y;
  ASSERT_TRUE(ZipFindStore(b.data(), b.size(), &y));
  EXPECT_EQ(y.count, 0u);
}

// Bytes laid right before a page nobody may read: any read past the range
// faults. The archive is cut short and spoiled byte by byte; whatever the
// records claim, the reader must stay inside.
TEST_F(ZipDir, NeverReadsOutsideTheRange) {
  Write("text.txt", Text(3000));
  Write("noise.bin", Noise(300, 9));
  Zip("-q -X -fz e.zip text.txt noise.bin");
  Bytes a = Read("e.zip");
  long page = sysconf(_SC_PAGESIZE);
  size_t span = (a.size() / page + 2) * page;
  auto* map = static_cast<unsigned char*>(
      mmap(nullptr, span + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(map + page + span, page, PROT_NONE), 0);
  unsigned char* end = map + page + span;
  unsigned char* start = map + page;

  auto probe = [](const unsigned char* d, size_t n) {
    ZipStore z;
    if (!ZipFindStore(d, n, &z)) return;
    uint64_t cursor = 0;
    ZipEntry e;
    static char out[1 << 16];
    for (int i = 0; i < 10 && ZipNextEntry(z, &cursor, &e) == 1; ++i) {
      ZipReadEntry(z, e, out, sizeof(out));
    }
  };
  unsigned seed = 1;
  for (size_t cut = 0; cut <= a.size(); cut += (cut < 200 || a.size() - cut < 200) ? 1 : 37) {
    memcpy(end - cut, a.data() + a.size() - cut, cut);  // tail at the end
    probe(end - cut, cut);
    memcpy(start, a.data(), cut);  // head at the start
    probe(start, cut);
  }
  for (int round = 0; round < 3000; ++round) {
    Bytes b = a;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1103515245 + 12345;
      size_t at = (seed >> 8) % b.size();
      // Spoil the records more often than the data.
      if (k % 2 == 0) at = b.size() - 1 - (seed >> 4) % std::min<size_t>(b.size(), 400);
      b[at] = static_cast<unsigned char>(seed >> 20);
    }
    memcpy(end - b.size(), b.data(), b.size());
    probe(end - b.size(), b.size());
    memcpy(start, b.data(), b.size());
    probe(start, b.size());
  }
  munmap(map, span + 2 * page);
}

TEST(ZipPathToName, Table) {
  struct Row {
    const char* path;
    int len;
    const char* name;
  } rows[] = {
      {"/zip", 0, ""},
      {"/zip/", 0, ""},
      {"/zip/.symtab.amd64", 13, ".symtab.amd64"},
      {"/zip//usr/./share/zoneinfo/Asia/Tokyo", 29, "usr/share/zoneinfo/Asia/Tokyo"},
      {"/zip/a/b/../c", 3, "a/c"},
      {"/zip/../../a", 1, "a"},
      {"/zipper", -1, nullptr},
      {"zip/a", -1, nullptr},
      {"/usr/share", -1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    char name[1024];
    ASSERT_EQ(ZipPathToName(row.path, name, sizeof(name)), row.len);
    if (row.name) {
      EXPECT_STREQ(name, row.name);
    }
  }
  // The rest of the path must stay under 1024 bytes.
  char name[2048];
  std::string p = "/zip/" + std::string(1023, 'a');
  EXPECT_EQ(ZipPathToName(p.c_str(), name, sizeof(name)), 1023);
  p += "a";
  EXPECT_EQ(ZipPathToName(p.c_str(), name, sizeof(name)), -1);
  // What counts is the length once normalised: a long component that a later
  // ".." takes back does no harm, wherever it stands.
  std::string a1100(1100, 'a'), a1020(1020, 'a');
  struct Long {
    std::string path;
    int len;
  } longs[] = {
      {"/zip/" + a1100 + "/../b", 1},
      {"/zip/x/" + a1100 + "/" + a1100 + "/../../b", 3},
      {"/zip/" + a1020 + "/bbbbbb/../c", 1022},
      {"/zip/" + a1020 + "/bbbbbb/c/..", -1},
      {"/zip/" + a1100 + "/b/..", -1},
  };
  for (const Long& row : longs) {
    SCOPED_TRACE(row.path.substr(row.path.size() - 20));
    EXPECT_EQ(ZipPathToName(row.path.c_str(), name, sizeof(name)), row.len);
  }
}

}  // namespace
