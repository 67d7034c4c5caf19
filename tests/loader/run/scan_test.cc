// The header scan on real files through the built loader: octal decoding,
// statements cut by the end of the data, the 8192-byte limit, candidates
// tried in file order, and where the scan resumes.
#include <gtest/gtest.h>

#include <string>

#include "tests/loader/run/crafted.h"
#include "tests/loader/run/elf_writer.h"
#include "tests/loader/run/image_writer.h"
#include "tests/loader/run/run_zav.h"

namespace zavtest {
namespace {

std::string Line(const std::string& subject, const std::string& reason) {
  return "zav error: " + subject + ": " + reason + "\n";
}

class LoaderScan : public ::testing::Test {
 protected:
  RunResult Start(const std::string& image_bytes) {
    WriteFile(image_, image_bytes);
    return RunProgram(ZavPath(), {"zav", image_}, {});
  }
  // Expects the probe to have started from the image.
  void ExpectProbe(const RunResult& r) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("argv " + image_ + "\n"), std::string::npos) << r.out;
  }

  TempDir dir_;
  std::string image_ = dir_ / "image";
  std::string probe_ = ReadFile(PROBE_BIN);
};

// Each row writes the eight bytes of e_phoff in one way; the table lies
// only where the right decoding points, so any other reading fails.
TEST_F(LoaderScan, OctalEscapes) {
  struct Row {
    const char* text;  // the eight bytes of e_phoff as written
    uint64_t phoff;
  } rows[] = {
      {R"(\0\060\0\0\0\0\0\0)", 0x3000},    // one digit
      {R"(\12\060\0\0\0\0\0\0)", 0x300a},   // two digits
      {R"(\101\060\0\0\0\0\0\0)", 0x3041},  // three digits
      {R"(\510\060\0\0\0\0\0\0)", 0x3048},  // above 255: modulo 256
      {R"(\777\060\0\0\0\0\0\0)", 0x30ff}, {R"(\400\060\0\0\0\0\0\0)", 0x3000},
      {R"(\1234\0\0\0\0\0\0)", 0x3453},  // a fourth digit is a plain byte
      {R"(\128\0\0\0\0\0\0)", 0x380a},   // 8 ends the escape
      {R"(\9\0\0\0\0\0\0)", 0x395c},     // no digit: the backslash itself
      {R"(\\101\0\0\0\0\0\0)", 0x415c},  // the second backslash starts an escape
      {R"(A0\0\0\0\0\0\0)", 0x3041},     // plain bytes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ImageParts parts = SplitProgram(probe_, 0x10000, row.phoff);
    std::string text =
        EscapeAll(parts.header.substr(0, 32)) + row.text + EscapeAll(parts.header.substr(40));
    ExpectProbe(Start(AssembleImage(parts, kMagicMz, Statement(text))));
  }
}

// The data ends inside a statement that has no closing quote: its last three
// bytes are never decoded. The tiny program lies before the statement, which
// is the end of the file; e_phnum (1) is the escape that gets cut.
TEST_F(LoaderScan, StatementCutByEndOfData) {
  ImageParts parts = SplitProgram(Build(TinyExec()), 0x1000, 0x800);
  std::string head = "printf '" + EscapeAll(parts.header.substr(0, 56));
  std::string image = AssembleImage(parts, kMagicPq, "");
  const uint64_t end = parts.shift + parts.program.size();
  struct Row {
    std::string tail;
    bool starts;
  } rows[] = {
      {EscapeAll(parts.header.substr(56)) + "xyz", true},  // all 64 bytes, then 3 undecoded
      {R"(\01)", false},  // cut: e_phnum stays the file's own byte 56, 0
      {R"(\01x)", true},  // decoded; the short statement's bytes are what the final try sees
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tail);
    std::string bytes = image;
    PutBytes(bytes, end, head + row.tail);
    RunResult r = Start(bytes);
    if (row.starts) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "ok\n");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.err, Line(image_, "ELF entrypoint not found in PT_LOAD with PF_X"));
      EXPECT_EQ(r.status, 127);
    }
  }
}

// Only the first 8192 bytes are read: the same cut, made by that limit.
TEST_F(LoaderScan, Limit8192) {
  ImageParts parts = SplitProgram(probe_);
  std::string stmt = Statement(EscapeAll(parts.header));
  const uint64_t phnum_escape = 8 + 56 * 4;  // where e_phnum's escape begins
  struct Row {
    uint64_t at;
    const char* reason;  // nullptr: the probe starts
  } rows[] = {
      {8188 - 8 - 256, nullptr},       // closing quote at 8188
      {8188 - phnum_escape, nullptr},  // e_phnum's escape ends the data
      {8189 - phnum_escape, "ELF entrypoint not found in PT_LOAD with PF_X"},  // and is cut
      {8192, "didn't embed ELF magic"},                                        // beyond the limit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at);
    RunResult r = Start(AssembleImage(parts, kMagicMz, stmt, row.at));
    if (!row.reason) {
      ExpectProbe(r);
    } else {
      EXPECT_EQ(r.err, Line(image_, row.reason));
      EXPECT_EQ(r.status, 127);
    }
  }
}

TEST_F(LoaderScan, CandidatesInFileOrder) {
  ImageParts parts = SplitProgram(probe_);
  auto with = [&](auto change) {
    Ehdr h = DecodeEhdr(parts.header);
    change(h);
    return Statement(EscapeAll(EncodeEhdr(h)));
  };
  const std::string good = Statement(EscapeAll(parts.header));
  const std::string arm = with([](Ehdr& h) { h.machine = 183; });
  const std::string far_table = with([](Ehdr& h) { h.phoff = 0x10000000; });
  const std::string bad_phentsize = with([](Ehdr& h) { h.phentsize = 55; });
  struct Row {
    const char* name;
    std::string text;
    const char* reason;  // nullptr: the probe starts
  } rows[] = {
      {"aarch64 then x86-64", arm + good, nullptr},
      {"aarch64 only", arm, "couldn't find ELF header with x86-64 machine type"},
      {"unreadable table then good", far_table + good, nullptr},
      {"fatal rejection ends the scan", bad_phentsize + good, "e_phentsize is wrong"},
      {"last rejection is reported",
       good.substr(0, 8) + R"(\177ELF\1' >&7)"
                           "\n",
       "32-bit ELF isn't supported"},
      {"short statement seen by the final try",
       arm + R"(printf '\177ELF\1' >&7)"
             "\n",
       "32-bit ELF isn't supported"},
      {"resumes two bytes after a closing quote", "printf ''" + good, "didn't embed ELF magic"},
      {"a statement there is found", "printf '' " + good, nullptr},
      {"no statement", "echo hello\n", "didn't embed ELF magic"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult r = Start(AssembleImage(parts, kMagicMz, row.text));
    if (!row.reason) {
      ExpectProbe(r);
    } else {
      EXPECT_EQ(r.err, Line(image_, row.reason));
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 127);
    }
  }
}

// Decoding writes over the buffer's start while it reads: a statement right
// after the magic overwrites its own text as it goes.
TEST_F(LoaderScan, StatementRightAfterMagic) {
  ImageParts parts = SplitProgram(probe_);
  ExpectProbe(Start(AssembleImage(parts, kMagicMz, Statement(EscapeAll(parts.header)), 8)));
}

// Without one of the three magics the file is read as plain ELF, whatever
// statements it holds.
TEST_F(LoaderScan, NoMagicNoScan) {
  ImageParts parts = SplitProgram(probe_);
  for (const char* magic : {"MZqFpD=\"", "mzqfpd='", "ZAVDBG= "}) {
    SCOPED_TRACE(magic);
    RunResult r = Start(AssembleImage(parts, magic, Statement(EscapeAll(parts.header))));
    EXPECT_EQ(r.err, Line(image_, "didn't embed ELF magic"));
    EXPECT_EQ(r.status, 127);
  }
}

}  // namespace
}  // namespace zavtest
