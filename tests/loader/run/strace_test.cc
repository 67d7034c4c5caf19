// The loader's system calls as strace sees them: one open, one read of the
// file header, one of the program headers, one of the byte the furthest
// segment ends on (a file cut short is refused before it is mapped), the
// mappings and protection changes of each segment, one close, and then only
// the program's own calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/loader/run/crafted.h"
#include "tests/loader/run/elf_writer.h"
#include "tests/loader/run/image_writer.h"
#include "tests/loader/run/run_zav.h"

namespace zavtest {
namespace {

const char kStrace[] = "/usr/bin/strace";

class LoaderSyscalls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    RunResult r = RunProgram(kStrace, {"strace", "-o", "/dev/null", "/bin/true"}, {});
    if (r.status != 0) GTEST_SKIP() << "strace cannot trace here: " << r.err;
  }

  // The calls after the loader's own execve, one per line, as
  // "name(args) = result" with numbers and flags undecoded.
  std::vector<std::string> Trace(const std::string& prog) {
    std::string out = dir_ / "trace";
    RunResult r = RunProgram(
        kStrace, {"strace", "-f", "-qq", "-X", "raw", "-s", "0", "-o", out, ZavPath(), prog}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(ReadFile(out));
    std::vector<std::string> calls;
    std::string line;
    const std::regex shape(R"(^(?:\d+ +)?(\w+\(.*\)) += (.*)$)");
    bool after_exec = false;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_match(line, m, shape)) continue;  // "+++ exited" and the like
      std::string call = m[1].str() + " = " + m[2].str();
      if (!after_exec) {
        after_exec = call.rfind("execve(", 0) == 0;
        continue;
      }
      calls.push_back(call);
    }
    return calls;
  }

  TempDir dir_;
};

TEST_F(LoaderSyscalls, EveryMappingStepOfAnExecutable) {
  std::string prog = dir_ / "prog";
  WriteFile(prog, Build(BssExec()));
  std::vector<std::string> want = {
      "open(\"" + prog + "\", 0x800) = 3",
      "pread64(3, \"\"..., 8192, 0) = 8192",
      "pread64(3, \"\"..., 280, 64) = 280",
      "pread64(3, \"\"..., 1, 12415) = 1",  // the last byte of the segment at 0x3000
      // code: read and execute, no bss
      "mmap(0x400000, 4096, 0x5, 0x12, 3, 0) = 0x400000",
      // read-only with bss in its last file page: writable while wiped,
      // then read-only, then the remaining bss pages
      "mmap(0x601000, 2048, 0x3, 0x12, 3, 0x1000) = 0x601000",
      "mprotect(0x601000, 2048, 0x1) = 0",
      "mmap(0x602000, 12288, 0x1, 0x32, -1, 0) = 0x602000",
      // writable without bss
      "mmap(0x702000, 256, 0x3, 0x12, 3, 0x2000) = 0x702000",
      // pure bss at an address 0x10 into its page
      "mmap(0x803000, 8208, 0x3, 0x32, -1, 0) = 0x803000",
      // writable whose bss fits into its only page
      "mmap(0x903000, 128, 0x3, 0x12, 3, 0x3000) = 0x903000",
      "close(3) = 0",
      // the program's own
      "write(1, \"\"..., 3) = 3",
      "exit(0) = ?",
  };
  EXPECT_EQ(Trace(prog), want);
}

TEST_F(LoaderSyscalls, PositionIndependentProgramGetsOneReservation) {
  std::string prog = dir_ / "pie";
  WriteFile(prog, Build(TinyDyn()));
  std::vector<std::string> got = Trace(prog);
  ASSERT_GE(got.size(), 5u);
  const std::string reserve = "mmap(NULL, 77824, 0, 0x4022, -1, 0) = ";
  ASSERT_EQ(got[4].rfind(reserve, 0), 0u) << got[4];
  uint64_t base = std::stoull(got[4].substr(reserve.size()), nullptr, 16);
  EXPECT_EQ(base % 4096, 0u);
  auto at = [base](uint64_t offset) {
    char buf[32];
    snprintf(buf, sizeof buf, "%#lx", static_cast<unsigned long>(base + offset));
    return std::string(buf);
  };
  std::vector<std::string> want = {
      "open(\"" + prog + "\", 0x800) = 3",
      "pread64(3, \"\"..., 8192, 0) = 4099",
      "pread64(3, \"\"..., 112, 64) = 112",
      "pread64(3, \"\"..., 1, 4098) = 1",
      reserve + at(0),
      "mmap(" + at(0) + ", 4096, 0x5, 0x12, 3, 0) = " + at(0),
      "mmap(" + at(0x10000) + ", 3, 0x3, 0x12, 3, 0x1000) = " + at(0x10000),
      "mmap(" + at(0x11000) + ", 8192, 0x3, 0x32, -1, 0) = " + at(0x11000),
      "close(3) = 0",
      "write(1, \"\"..., 3) = 3",
      "exit(0) = ?",
  };
  EXPECT_EQ(got, want);
}

TEST_F(LoaderSyscalls, MergedSegmentsAreOneMapping) {
  ElfFile f = TinyExec();
  f.table[0].filesz = f.table[0].memsz = 0x900;
  f.table.push_back(Phdr{kPtLoad, kPfR | kPfX, 0x900, kTinyBase + 0x900, 0, kTinySize - 0x900,
                         kTinySize - 0x900, 0x1000});
  std::string prog = dir_ / "merged";
  WriteFile(prog, Build(f));
  std::vector<std::string> want = {
      "open(\"" + prog + "\", 0x800) = 3",
      "pread64(3, \"\"..., 8192, 0) = 2560",
      "pread64(3, \"\"..., 112, 64) = 112",
      "pread64(3, \"\"..., 1, 2559) = 1",
      "mmap(0x400000, 2560, 0x5, 0x12, 3, 0) = 0x400000",
      "close(3) = 0",
      "write(1, \"\"..., 3) = 3",
      "exit(0) = ?",
  };
  EXPECT_EQ(Trace(prog), want);
}

// An image costs no more calls than a plain file: the scan reads nothing.
TEST_F(LoaderSyscalls, ImageOfAStaticProgram) {
  std::string probe = ReadFile(PROBE_BIN);
  ImageParts parts = SplitProgram(probe);
  std::string image = dir_ / "image";
  WriteFile(image, AssembleImage(parts, kMagicMz, "x\n" + Statement(EscapeAll(parts.header))));
  Ehdr h = DecodeEhdr(probe);
  unsigned loads = 0;
  uint64_t file_end = 0;
  const unsigned entries = static_cast<unsigned>(parts.table.size() / 56);
  for (const Phdr& p : DecodePhdrs(parts.table, 0, entries)) {
    loads += p.type == kPtLoad;
    if (p.type == kPtLoad) file_end = std::max(file_end, p.offset + p.filesz);
  }

  std::vector<std::string> got = Trace(image);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "open(\"" + image + "\", 0x800) = 3");
  EXPECT_EQ(got[1], "pread64(3, \"\"..., 8192, 0) = 8192");
  EXPECT_EQ(got[2], "pread64(3, \"\"..., " + std::to_string(56 * h.phnum) +
                        ", 12288) = " + std::to_string(56 * h.phnum));
  EXPECT_EQ(got[3], "pread64(3, \"\"..., 1, " + std::to_string(file_end - 1) + ") = 1");
  size_t i = 4, file_maps = 0;
  for (; i < got.size() && got[i].rfind("close(", 0) != 0; ++i) {
    bool mapping = got[i].rfind("mmap(", 0) == 0 || got[i].rfind("mprotect(", 0) == 0;
    EXPECT_TRUE(mapping) << got[i];
    file_maps += got[i].find(", 3, ") != std::string::npos && got[i].rfind("mmap(", 0) == 0;
  }
  EXPECT_EQ(file_maps, loads) << "one file mapping per PT_LOAD";
  ASSERT_LT(i, got.size());
  EXPECT_EQ(got[i], "close(3) = 0");
  ASSERT_LT(i + 1, got.size());
  // What the C library does first; none of the loader's calls.
  for (const char* call : {"open(", "pread64(", "close(", "mmap(NULL, "}) {
    EXPECT_NE(got[i + 1].rfind(call, 0), 0u) << got[i + 1];
  }
}

}  // namespace
}  // namespace zavtest
