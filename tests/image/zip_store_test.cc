// The zip store writer, checked with readers nobody here wrote: unzip -t
// tests the archive and its absolute offsets (the store sits after junk
// bytes, as in an image), unzip -l lists the order, zipinfo -v shows each
// central directory field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/build/zip_writer.h"
#include "image/build/zones.h"
#include "runtime/zipstore.h"
#include "tests/support/temp_dir.h"

namespace {

struct ShellRun {
  int status;
  std::string out;  // stdout and stderr together
};

ShellRun Shell(const std::string& cmd) {
  ShellRun r{-1, ""};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

uint64_t Get(const std::string& s, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::string Pseudo(size_t n, unsigned seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    s.push_back(static_cast<char>(i % 7 ? 'a' + (seed >> 16) % 3 : seed >> 24));
  }
  return s;
}

// Writes entries at the end of `prefix` junk bytes and returns the file.
std::string WriteImageLike(const TempDir& dir, size_t prefix,
                           const std::vector<StoreEntry>& entries,
                           std::string* store) {
  std::string err;
  EXPECT_TRUE(WriteZipStore(prefix, entries, store, &err)) << err;
  std::string path = dir.path() + "/image";
  WriteFile(path, Pseudo(prefix, 7) + *store);
  return path;
}

TEST(WriteZipStore, UnzipTestsCleanAfterPrefix) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<StoreEntry> entries = {
      SymtabZipEntry(".symtab.amd64", Pseudo(20000, 1)),
      DirZipEntry("d/"),
      ZoneZipEntry("d/zone", Pseudo(3000, 2)),
      ZoneZipEntry("d/empty", ""),
      MarkerZipEntry(".m"),
  };
  for (size_t prefix : {0, 1, 12345}) {
    SCOPED_TRACE(prefix);
    std::string store;
    std::string path = WriteImageLike(dir, prefix, entries, &store);
    ShellRun t = Shell("unzip -t '" + path + "'");
    EXPECT_EQ(t.status, 0) << t.out;
    EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("warning"), std::string::npos) << t.out;
    EXPECT_EQ(t.out.find("extra bytes"), std::string::npos) << t.out;

    ShellRun l = Shell("unzip -Z1 '" + path + "'");
    EXPECT_EQ(l.out, ".symtab.amd64\nd/\nd/zone\nd/empty\n.m\n");
    for (const StoreEntry& e : entries) {
      if (e.name.back() == '/') continue;
      ShellRun p = Shell("unzip -p '" + path + "' '" + e.name + "'");
      EXPECT_EQ(p.out, e.data) << e.name;
    }
  }
}

TEST(WriteZipStore, RefusesWhatNeedsZip64OrAnUnknownMethod) {
  std::string store, err;
  StoreEntry odd = MarkerZipEntry("x");
  odd.method = 12;
  EXPECT_FALSE(WriteZipStore(0, {odd}, &store, &err));
  EXPECT_EQ(err, "zip store entry \"x\": method 12, expected 0 (stored) or 8 (deflate)");
  EXPECT_FALSE(WriteZipStore(0xFFFFFFF0, {MarkerZipEntry("x")}, &store, &err));
  EXPECT_EQ(err, "zip store: central directory at 0x10000000f of 83 bytes needs zip64 records");
  std::vector<StoreEntry> many(70000, MarkerZipEntry("x"));
  EXPECT_FALSE(WriteZipStore(0, many, &store, &err));
  EXPECT_EQ(err, "zip store: 70000 entries, at most 65535 fit without zip64 records");
}

TEST(WindowsFileTime, KnownInstant) {
  // 2022-03-17 07:00:00 UTC in 100 ns units since 1601.
  EXPECT_EQ(WindowsFileTime(2022, 3, 17, 7, 0, 0), 0x01D839CC9E565800u);
  EXPECT_EQ(DosDate(2022, 3, 17), (42 << 9) | (3 << 5) | 17);
  EXPECT_EQ(DosTime(7, 0, 0), 7 << 11);
}

// The image's own list: order, and every attribute per kind of entry.
class ZipImageStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::string err;
    ASSERT_TRUE(MakeImageStoreEntries(Pseudo(8192, 3), Pseudo(4096, 4),
                                      kHostZoneDir, &entries_, &err))
        << err;
    path_ = WriteImageLike(dir_, 654321, entries_, &store_);
  }
  TempDir dir_;
  std::vector<StoreEntry> entries_;
  std::string store_, path_;
};

// zipinfo -v, one block per central directory entry, cut into its lines.
std::vector<std::string> ZipinfoBlocks(const std::string& path) {
  std::string v = Shell("zipinfo -v '" + path + "'").out;
  std::vector<std::string> blocks;
  size_t at = 0;
  while ((at = v.find("Central directory entry #", at)) != std::string::npos) {
    size_t next = v.find("Central directory entry #", at + 1);
    blocks.push_back(v.substr(at, next == std::string::npos ? next : next - at));
    at += 1;
  }
  return blocks;
}

bool Has(const std::string& block, const std::string& field, const std::string& value) {
  size_t at = block.find("  " + field + ":");
  if (at == std::string::npos) return false;
  size_t eol = block.find('\n', at);
  std::string line = block.substr(at, eol - at);
  return line.size() >= value.size() &&
         line.compare(line.size() - value.size(), value.size(), value) == 0;
}

// The image's list in archive order, with or without the aarch64 table.
std::vector<std::string> ImageNames(bool aarch64) {
  std::vector<std::string> names = {".symtab.amd64"};
  if (aarch64) names.push_back(".symtab.arm64");
  names.push_back(kZoneRoot);
  for (size_t i = 0; i < kZoneSubdirCount; ++i)
    names.push_back(std::string(kZoneRoot) + kZoneSubdirs[i]);
  for (size_t i = 0; i < kZoneNameCount; ++i)
    names.push_back(std::string(kZoneRoot) + kZoneNames[i]);
  names.push_back(kStoreMarkerName);
  return names;
}

// Every central directory entry of an image's store, by kind, as zipinfo -v
// reports it.
void CheckZipinfoAttributes(const std::string& path, const std::vector<std::string>& names,
                            size_t symtabs) {
  std::vector<std::string> blocks = ZipinfoBlocks(path);
  ASSERT_EQ(blocks.size(), names.size());
  struct Kind {
    const char* what;
    const char* needed;
    const char* method;
    const char* date;
    const char* unix_mode;
    const char* extra;
  };
  const Kind symtab = {"symtab", "4.5", "deflated", "2023 Jul 29 00:00:00",
                       "(000000 octal)", "0 bytes"};
  const Kind dir = {"dir", "1.0", "none (stored)", "2022 Mar 17 07:00:00",
                    "(040755 octal)", "36 bytes"};
  const Kind zone = {"zone", "2.0", "deflated", "2022 Mar 17 07:00:00",
                     "(100644 octal)", "36 bytes"};
  const Kind marker = {"marker", "1.0", "none (stored)", "2022 Mar 17 07:00:00",
                       "(100644 octal)", "36 bytes"};
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Kind& k = i < symtabs       ? symtab
                    : i < symtabs + 9 ? dir
                    : i + 1 < blocks.size() ? zone
                                            : marker;
    SCOPED_TRACE(names[i] + " as " + k.what);
    const std::string& b = blocks[i];
    EXPECT_NE(b.find("\n  " + names[i] + "\n"), std::string::npos) << b;
    EXPECT_TRUE(Has(b, "file system or operating system of origin", "Unix")) << b;
    EXPECT_TRUE(Has(b, "version of encoding software", "4.5")) << b;
    EXPECT_TRUE(Has(b, "minimum software version required to extract", k.needed)) << b;
    EXPECT_TRUE(Has(b, "compression method", k.method)) << b;
    EXPECT_TRUE(Has(b, "file last modified on (DOS date/time)", k.date)) << b;
    EXPECT_NE(b.find(std::string("Unix file attributes ") + k.unix_mode), std::string::npos) << b;
    EXPECT_TRUE(Has(b, "length of extra field", k.extra)) << b;
    EXPECT_TRUE(Has(b, "extended local header", "no")) << b;
    if (std::string(k.extra) == "36 bytes") {
      // NTFS field: tag 0x000A, 32 bytes: reserved, times tag 1, 24 bytes.
      EXPECT_NE(b.find("ID 0x000a (PKWARE Win32) and 32 data bytes"), std::string::npos) << b;
      EXPECT_NE(b.find("00 00 00 00 01 00 18 00 00 58 56 9e cc 39 d8 01"), std::string::npos) << b;
    }
  }
}

TEST_F(ZipImageStore, EntriesInOrder) {
  std::string want;
  for (const std::string& n : ImageNames(true)) want += n + "\n";
  EXPECT_EQ(Shell("unzip -Z1 '" + path_ + "'").out, want);
  EXPECT_EQ(entries_.size(), 2 + 9 + 90 + 1u);
  ShellRun t = Shell("unzip -t '" + path_ + "'");
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_EQ(t.out.find("warning"), std::string::npos) << t.out;
  // Zone files are the host's bytes.
  ShellRun tokyo = Shell("unzip -p '" + path_ + "' usr/share/zoneinfo/Asia/Tokyo | cmp - " +
                    kHostZoneDir + "/Asia/Tokyo");
  EXPECT_EQ(tokyo.status, 0) << tokyo.out;
  std::vector<StoreEntry> e;
  std::string err;
  ASSERT_TRUE(MakeImageStoreEntries("x", "", kHostZoneDir, &e, &err));
  EXPECT_EQ(e.size(), 1 + 9 + 90 + 1u);
  EXPECT_EQ(e[1].name, "usr/share/zoneinfo/");
}

TEST_F(ZipImageStore, AttributesAsZipinfoShowsThem) {
  CheckZipinfoAttributes(path_, ImageNames(true), 2);
}

// What zipinfo does not show: the flags of both headers, no local extra
// field, and the three NTFS times in full. Read from the bytes.
TEST_F(ZipImageStore, FlagsAndExtraFieldsInTheBytes) {
  const std::string& s = store_;
  const uint64_t base = 654321;
  size_t end = s.size() - 22;
  ASSERT_EQ(Get(s, end, 4), 0x06054b50u);
  EXPECT_EQ(Get(s, end + 8, 2), entries_.size());
  EXPECT_EQ(Get(s, end + 10, 2), entries_.size());
  EXPECT_EQ(Get(s, end + 20, 2), 0u);
  size_t cd = Get(s, end + 16, 4) - base;
  EXPECT_EQ(cd + Get(s, end + 12, 4), end);
  for (size_t i = 0; i < entries_.size(); ++i) {
    SCOPED_TRACE(entries_[i].name);
    ASSERT_EQ(Get(s, cd, 4), 0x02014b50u);
    EXPECT_EQ(Get(s, cd + 4, 2), 0x032Du);
    EXPECT_EQ(Get(s, cd + 8, 2), 0x0800u);
    size_t local = Get(s, cd + 42, 4) - base;
    ASSERT_EQ(Get(s, local, 4), 0x04034b50u);
    EXPECT_EQ(Get(s, local + 4, 2), Get(s, cd + 6, 2));
    EXPECT_EQ(Get(s, local + 6, 2), 0x0800u);
    EXPECT_EQ(Get(s, local + 28, 2), 0u);
    size_t name_len = Get(s, cd + 28, 2), extra_len = Get(s, cd + 30, 2);
    if (extra_len) {
      size_t x = cd + 46 + name_len;
      EXPECT_EQ(Get(s, x, 2), 0x000Au);
      EXPECT_EQ(Get(s, x + 2, 2), 32u);
      EXPECT_EQ(Get(s, x + 8, 2), 1u);
      EXPECT_EQ(Get(s, x + 10, 2), 24u);
      for (int t = 0; t < 3; ++t) EXPECT_EQ(Get(s, x + 12 + 8 * t, 8), 0x01D839CC9E565800u);
    }
    cd += 46 + name_len + extra_len + Get(s, cd + 32, 2);
  }
  EXPECT_EQ(cd, end);
}

TEST(MakeImageStoreEntries, NamesTheMissingZoneFile) {
  TempDir dir;
  std::vector<StoreEntry> e;
  std::string err;
  EXPECT_FALSE(MakeImageStoreEntries("x", "", dir.path(), &e, &err));
  EXPECT_EQ(err, dir.path() + "/CET: cannot open: No such file or directory");
}

// The store of the image that the build ships, when it has been built: the
// test binary lives in <build>/tests/image, the image is <build>/dropmoatd.
TEST(ZipShippedImage, UnzipAndZipinfoAcceptIt) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  std::string image(self, n);
  for (int up = 0; up < 3; ++up) image = image.substr(0, image.rfind('/'));
  image += "/dropmoatd";
  if (access(image.c_str(), R_OK) != 0) GTEST_SKIP() << image << " not built";
  ShellRun t = Shell("unzip -t '" + image + "'");
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("No errors detected"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("warning"), std::string::npos) << t.out;
  std::string listed = Shell("unzip -Z1 '" + image + "'").out;
  bool aarch64 = listed.find("\n.symtab.arm64\n") != std::string::npos;
  std::string want;
  for (const std::string& name : ImageNames(aarch64)) want += name + "\n";
  EXPECT_EQ(listed, want);
  CheckZipinfoAttributes(image, ImageNames(aarch64), aarch64 ? 2 : 1);
}

}  // namespace
