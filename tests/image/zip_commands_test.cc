// zavtool ls, cat and addr on a store written after junk bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/cmd/commands.h"
#include "image/io/le_bytes.h"
#include "image/build/symtab_writer.h"
#include "image/build/zip_writer.h"
#include "runtime/symtab.h"
#include "tests/image/cmd_capture.h"
#include "tests/support/temp_dir.h"

namespace {

class ZipCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    image_ = dir_ + "/image";
    out_ = dir_ + "/out";
  }

  void Write(const std::vector<StoreEntry>& entries, size_t prefix = 1000) {
    std::string store, err;
    ASSERT_TRUE(WriteZipStore(prefix, entries, &store, &err)) << err;
    std::ofstream(image_, std::ios::binary) << std::string(prefix, 'J') << store;
  }
  int Run(int (*cmd)(int, char**), std::vector<std::string> args, std::string* out) {
    return CaptureCmd(cmd, args, out_, out);
  }

  TempDir tmp_{"zip_commands_test"};
  std::string dir_, image_, out_;
};

TEST_F(ZipCommands, LsListsInArchiveOrder) {
  Write({SymtabZipEntry(".symtab.amd64", std::string(5000, 'x')),
         DirZipEntry("d/"), ZoneZipEntry("d/z", "TZif"), MarkerZipEntry(".m")});
  std::string out;
  ASSERT_EQ(Run(CmdLs, {"ls", image_}, &out), 0);
  std::vector<std::string> lines;
  for (size_t at = 0, eol; (eol = out.find('\n', at)) != std::string::npos; at = eol + 1)
    lines.push_back(out.substr(at, eol - at));
  ASSERT_EQ(lines.size(), 5u) << out;
  // Offsets in hexadecimal as zavtool info shows them; no mode for the
  // symbol table, whose external attributes are 0.
  EXPECT_EQ(lines[0], "offset           size     stored method     mode  name");
  EXPECT_EQ(lines[1].substr(0, 21), "0x3e8            5000");
  EXPECT_NE(lines[1].find(" deflate       -  .symtab.amd64"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("          0          0 stored  0040755  d/"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("          4          6 deflate 0100644  d/z"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("          0          0 stored  0100644  .m"), std::string::npos) << lines[4];
}

TEST_F(ZipCommands, CatWritesRawBytes) {
  std::string blob;
  for (int i = 0; i < 70000; ++i) blob.push_back(static_cast<char>(i * 7 % 251));
  Write({ZoneZipEntry("a/b", blob), MarkerZipEntry("m")});
  std::string out;
  const struct {
    const char* name;
    int rc;
    std::string bytes;
  } cases[] = {
      {"a/b", 0, blob},
      {"/zip/a/b", 0, blob},
      {"/zip/a/./x/../b", 0, blob},
      {"m", 0, ""},
      {"a/c", 1, ""},
      {"/zipx/a/b", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(CmdCat, {"cat", image_, c.name}, &out), c.rc);
    EXPECT_EQ(out, c.bytes);
  }
  EXPECT_EQ(Run(CmdCat, {"cat", image_}, &out), 64);
}

// Each failure is one line on stderr naming the file, the offset where
// there is one, and what was expected; nothing on stdout.
TEST_F(ZipCommands, FailuresNameTheFile) {
  std::ofstream(image_, std::ios::binary) << std::string(5000, 'J');
  const std::string junk = image_;
  const std::string store = dir_ + "/store";
  {
    std::string bytes, err;
    ASSERT_TRUE(WriteZipStore(100, {ZoneZipEntry("z", "TZif"), MarkerZipEntry("m")}, &bytes, &err)) << err;
    std::ofstream(store, std::ios::binary) << std::string(100, 'J') << bytes;
  }
  // An entry that claims 2 GiB from its 2 MiB, within what deflate could
  // give: more than zavtool holds of one piece, so refused before any of it
  // is allocated.
  const std::string claims = dir_ + "/claims";
  {
    std::string noise(2 << 20, '\0'), bytes, err;
    unsigned seed = 5;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    ASSERT_TRUE(WriteZipStore(100, {ZoneZipEntry("n", noise), MarkerZipEntry("m")}, &bytes, &err)) << err;
    const size_t cdir = GetLe(bytes, bytes.size() - 22 + 16, 4) - 100;
    PutLe(&bytes, cdir + 24, uint64_t{1} << 31, 4);  // the first entry's uncompressed size
    std::ofstream(claims, std::ios::binary) << std::string(100, 'J') << bytes;
  }
  const struct {
    int (*cmd)(int, char**);
    std::vector<std::string> args;
    int rc;
    std::string err;  // the whole of stderr; empty: only the usage
  } cases[] = {
      {CmdLs, {"ls", junk}, 1,
       "zavtool ls: " + junk + ": no zip store: expected a valid zip end record in the last 5000 of its 5000 bytes\n"},
      {CmdLs, {"ls", dir_ + "/missing"}, 1,
       "zavtool ls: " + dir_ + "/missing: cannot open: No such file or directory\n"},
      {CmdCat, {"cat", dir_, "z"}, 1, "zavtool cat: " + dir_ + ": is a directory; expected a regular file\n"},
      {CmdCat, {"cat", store, "y"}, 1, "zavtool cat: " + store + ": no entry \"y\" in the zip store\n"},
      {CmdCat, {"cat", claims, "n"}, 1,
       "zavtool cat: " + claims + ": 0x64: entry \"n\": claims 2147483648 bytes; expected at most 268435456\n"},
      {CmdAddr, {"addr", junk, "401000"}, 1,
       "zavtool addr: " + junk + ": no zip store: expected a valid zip end record in the last 5000 of its 5000 bytes\n"},
      {CmdAddr, {"addr", "-t", "z", store, "401000"}, 1,
       "zavtool addr: " + store + ": entry \"z\": expected a SYMT symbol table, found 4 bytes that are none\n"},
      {CmdAddr, {"addr", junk}, 64, ""},
      {CmdAddr, {"addr", "-t"}, 64, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::string out, err;
    EXPECT_EQ(CaptureCmd(c.cmd, c.args, out_, &out, &err), c.rc);
    EXPECT_EQ(out, "");
    if (c.err.empty())
      EXPECT_EQ(err.rfind("usage: zavtool ", 0), 0u) << err;
    else
      EXPECT_EQ(err, c.err);
  }
}

// The table is looked up as ".symtab.amd64", then ".symtab", or by -t.
TEST_F(ZipCommands, AddrFindsItsTable) {
  std::string table, err;
  ASSERT_TRUE(MakeSymtab(SlurpFile("/proc/self/exe"), &table, &err)) << err;
  std::string loaded = table;
  ASSERT_TRUE(SymtabInit(loaded.data(), loaded.size()));
  ASSERT_GT(SymtabCount(loaded.data()), 1u);
  char a0[32], a1[32];
  snprintf(a0, sizeof(a0), "0x%llx", static_cast<unsigned long long>(SymtabSlotAddr(loaded.data(), 0) + 1));
  snprintf(a1, sizeof(a1), "0x%llx", static_cast<unsigned long long>(SymtabSlotAddr(loaded.data(), 1)));
  const std::string want = std::string(a0) + " " + SymtabSlotName(loaded.data(), 0) +
                           "+0x1\n" + a1 + " " + SymtabSlotName(loaded.data(), 1) + "+0x0\n";
  std::string out;
  Write({SymtabZipEntry(".symtab", table), MarkerZipEntry("m")});
  EXPECT_EQ(Run(CmdAddr, {"addr", "-m", image_, a0, a1}, &out), 0);
  EXPECT_EQ(out, want);
  Write({SymtabZipEntry(".symtab.arm64", table), MarkerZipEntry("m")});
  EXPECT_EQ(Run(CmdAddr, {"addr", image_, a0}, &out), 1);
  EXPECT_EQ(Run(CmdAddr, {"addr", "-t", ".symtab.arm64", "-m", image_, a0, a1}, &out), 0);
  EXPECT_EQ(out, want);
  // Hexadecimal with or without the prefix: "%llx" of a1 is a1.
  EXPECT_EQ(Run(CmdAddr, {"addr", "-m", "-t", ".symtab.arm64", image_, a1 + 2}, &out), 0);
  EXPECT_EQ(out, std::string(a1) + " " + SymtabSlotName(loaded.data(), 1) + "+0x0\n");
  EXPECT_EQ(Run(CmdAddr, {"addr", "-x", image_, a0}, &out), 64);
  EXPECT_EQ(Run(CmdAddr, {"addr", "-t", "m", image_, a0}, &out), 1);
  EXPECT_EQ(Run(CmdAddr, {"addr", "-m", "-t", ".symtab.arm64", image_, "0x0", "nothex", a1}, &out), 1);
  EXPECT_EQ(out, "0x0 ??\n" + std::string(a1) + " " + SymtabSlotName(loaded.data(), 1) + "+0x0\n");
}

}  // namespace
