// Real programs started through the built loader: what the probe sees at
// its first instruction in every command-line form and lookup case, C++
// exceptions and thread-local storage, the crafted mapping programs, an
// ET_DYN program, and the same programs wrapped into zav images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/loader/run/crafted.h"
#include "tests/loader/run/elf_writer.h"
#include "tests/loader/run/image_writer.h"
#include "tests/loader/run/run_zav.h"

namespace zavtest {
namespace {

constexpr uint64_t kAtPhdr = 3, kAtPhent = 4, kAtPhnum = 5, kAtPagesz = 6, kAtBase = 7,
                   kAtEntry = 9;

struct Probe {
  std::map<std::string, uint64_t> regs;
  std::string path;
  bool has_path = false;
  uint64_t argc = ~0ull;
  int main_argc = -1;
  std::vector<std::string> argv, env, phdrs;
  std::map<uint64_t, uint64_t> auxv;
  std::string execfn;
  bool argv_not_null = false;
};

Probe Parse(const std::string& out) {
  Probe p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::string key = line.substr(0, line.find(' '));
    std::string rest = line.size() > key.size() ? line.substr(key.size() + 1) : "";
    if (key == "reg") {
      std::string name = rest.substr(0, rest.find(' '));
      p.regs[name] = std::stoull(rest.substr(name.size() + 1), nullptr, 16);
    } else if (key == "path") {
      p.path = rest;
      p.has_path = true;
    } else if (key == "argc") {
      p.argc = std::stoull(rest);
    } else if (key == "main_argc") {
      p.main_argc = std::stoi(rest);
    } else if (key == "argv") {
      p.argv.push_back(rest);
    } else if (key == "env") {
      p.env.push_back(rest);
    } else if (key == "auxv") {
      size_t sp = rest.find(' ');
      p.auxv[std::stoull(rest.substr(0, sp))] = std::stoull(rest.substr(sp + 1), nullptr, 16);
    } else if (key == "execfn") {
      p.execfn = rest;
    } else if (key == "phdr") {
      p.phdrs.push_back(rest);
    } else if (key == "argv_not_null") {
      p.argv_not_null = true;
    }
  }
  return p;
}

// The probe's lines for a table: type flags offset vaddr filesz memsz.
std::vector<std::string> PhdrLines(const std::vector<Phdr>& table) {
  std::vector<std::string> lines;
  for (const Phdr& p : table) {
    char buf[200];
    auto hex = [](uint64_t v) { return v ? "0x" : ""; };
    snprintf(buf, sizeof buf, "%u %u %s%lx %s%lx %s%lx %s%lx", p.type, p.flags, hex(p.offset),
             static_cast<unsigned long>(p.offset), hex(p.vaddr),
             static_cast<unsigned long>(p.vaddr), hex(p.filesz),
             static_cast<unsigned long>(p.filesz), hex(p.memsz),
             static_cast<unsigned long>(p.memsz));
    lines.push_back(buf);
  }
  return lines;
}

uint64_t ZavEntry() { return DecodeEhdr(ReadFile(ZavPath())).entry; }

// What every start through the loader on Linux hands over, whatever the form;
// path is what rdx names, "" for a program that is not ours (rdx = 0).
void ExpectHandOff(const Probe& p, const std::string& path, const std::vector<Phdr>& table) {
  EXPECT_EQ(p.regs.at("rcx"), 1u) << "host OS code of Linux";
  EXPECT_EQ(p.has_path, !path.empty());
  EXPECT_EQ(p.path, path);
  for (const char* r :
       {"rax", "rbx", "rsi", "rdi", "rbp", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"}) {
    EXPECT_EQ(p.regs.at(r), 0u) << r;
  }
  uint64_t rsp = p.regs.at("rsp");
  EXPECT_EQ(rsp % 16, 0u);
  if (path.empty()) {
    EXPECT_EQ(p.regs.at("rdx"), 0u) << "no function for the C library to run at exit";
  } else {
    EXPECT_GT(p.regs.at("rdx"), rsp) << "the path must outlive the program's first stack use";
  }
  EXPECT_EQ(static_cast<uint64_t>(p.main_argc), p.argc) << "the C library reads the same block";
  EXPECT_FALSE(p.argv_not_null);

  EXPECT_EQ(p.auxv.at(kAtPhent), 56u);
  EXPECT_EQ(p.auxv.at(kAtPhnum), table.size());
  EXPECT_GT(p.auxv.at(kAtPhdr), rsp) << "the table must lie above the program's stack";
  EXPECT_EQ(p.phdrs, PhdrLines(table));
  // The other entries still describe the loader.
  EXPECT_EQ(p.auxv.at(kAtEntry), ZavEntry());
  EXPECT_EQ(p.auxv.at(kAtPagesz), 4096u);
  EXPECT_EQ(p.auxv.count(kAtBase) ? p.auxv.at(kAtBase) : 0, 0u);
  EXPECT_EQ(p.execfn, ZavPath());
}

std::vector<Phdr> FileTable(const std::string& file) {
  Ehdr h = DecodeEhdr(file);
  return DecodePhdrs(file, h.phoff, h.phnum);
}

class LoaderStart : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_file_ = ReadFile(PROBE_BIN);
    probe_ = dir_ / "probe";
    WriteFile(probe_, probe_file_);
    table_ = FileTable(probe_file_);
  }

  RunResult Zav(std::vector<std::string> args, std::vector<std::string> env = {},
                std::string cwd = "") {
    args.insert(args.begin(), "zav");
    return RunProgram(ZavPath(), args, env, cwd);
  }

  TempDir dir_;
  std::string probe_file_;
  std::string probe_;
  std::vector<Phdr> table_;
};

TEST_F(LoaderStart, OrdinaryFormHandsOverBlockRegistersAndTable) {
  std::vector<std::string> env = {"A=1", "PATH=/nonexistent", "EMPTY="};
  RunResult r = Zav({probe_, "a", "", "c d"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Probe p = Parse(r.out);
  EXPECT_EQ(p.argc, 4u);
  EXPECT_EQ(p.argv, (std::vector<std::string>{probe_, "a", "", "c d"}));
  EXPECT_EQ(p.env, env);
  ExpectHandOff(p, probe_, table_);
}

TEST_F(LoaderStart, OrdinaryFormWithoutArguments) {
  RunResult r = Zav({probe_});
  ASSERT_EQ(r.status, 0) << r.err;
  Probe p = Parse(r.out);
  EXPECT_EQ(p.argv, std::vector<std::string>{probe_});
  EXPECT_TRUE(p.env.empty());
  ExpectHandOff(p, probe_, table_);
}

TEST_F(LoaderStart, HyphenForm) {
  RunResult r = Zav({"-", probe_});
  ASSERT_EQ(r.status, 0) << r.err;
  Probe p = Parse(r.out);
  EXPECT_EQ(p.argc, 0u);
  EXPECT_TRUE(p.argv.empty());
  ExpectHandOff(p, probe_, table_);

  r = Zav({"-", probe_, "NAME", "A"}, {"X=y"});
  ASSERT_EQ(r.status, 0) << r.err;
  p = Parse(r.out);
  EXPECT_EQ(p.argv, (std::vector<std::string>{"NAME", "A"}));
  EXPECT_EQ(p.env, std::vector<std::string>{"X=y"});
  ExpectHandOff(p, probe_, table_);

  // A bare name in the hyphen form is opened in the current directory, and
  // a name that begins with a hyphen can be run this way.
  WriteFile(dir_ / "-probe", probe_file_);
  r = Zav({"-", "-probe", "-x"}, {}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  p = Parse(r.out);
  EXPECT_EQ(p.argv, std::vector<std::string>{"-x"});
  ExpectHandOff(p, "-probe", table_);
}

// A kernel that runs the loader as an interpreter that keeps argv[0] says
// so in AT_FLAGS; here the flag is set while the loader waits at its first
// instruction. The program is argv[1], taken literally, and sees argv[2] on.
TEST_F(LoaderStart, PreserveArgv0Form) {
  WriteFile(dir_ / "probe", probe_file_);
  struct Row {
    std::vector<std::string> args;
    uint64_t flags;
    std::string path;
    std::vector<std::string> argv;
  } rows[] = {
      {{probe_, "name0", "a"}, 1, probe_, {"name0", "a"}},
      {{"probe", "name0"}, 1, "probe", {"name0"}},  // no search: the current directory
      {{"-", probe_, "x"}, 1, "-", {}},             // the first form wins over the hyphen form
      {{probe_, "name0", "a"}, 2, probe_, {probe_, "name0", "a"}},  // other bits: ordinary form
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0] + " flags " + std::to_string(row.flags));
    std::vector<std::string> argv = row.args;
    argv.insert(argv.begin(), "zav");
    RunResult r = RunProgram(ZavPath(), argv, {"PATH=/nonexistent"}, dir_.path(), {},
                             SetAuxvAtExec(8, row.flags));
    if (r.status == kSetupFailed) GTEST_SKIP() << "cannot trace the loader";
    if (row.path == "-") {
      EXPECT_EQ(r.err, "zav error: -: open failed w/ errno 2\n");
      EXPECT_EQ(r.status, 127);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    Probe p = Parse(r.out);
    EXPECT_EQ(p.argv, row.argv);
    ExpectHandOff(p, row.path, table_);
    EXPECT_EQ(p.auxv.at(8), row.flags) << "AT_FLAGS is handed on as the loader got it";
  }
}

// A block far larger than the stack's guard gap (1.2 MB of pointers) is
// built page by page.
TEST_F(LoaderStart, LargeEnvironment) {
  std::vector<std::string> env(150000, "V");
  env.back() = "LAST=1";
  RunResult r = Zav({probe_, "a"}, env);
  if (r.status == kSetupFailed) GTEST_SKIP() << "the kernel refuses so large an environment";
  ASSERT_EQ(r.status, 0) << r.err;
  Probe p = Parse(r.out);
  EXPECT_EQ(p.argv, (std::vector<std::string>{probe_, "a"}));
  EXPECT_EQ(p.env, env);
  ExpectHandOff(p, probe_, table_);
}

// The probe without the loader's note stands for any program of another
// origin: every form enters it with rdx = 0, the rest as for the marked one.
TEST_F(LoaderStart, ProgramWithoutTheNoteGetsNoPath) {
  std::string plain_file = ReadFile(PROBE_PLAIN_BIN);
  std::vector<Phdr> table = FileTable(plain_file);
  ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0755), 0);
  std::string plain = dir_ / "bin/plain";
  WriteFile(plain, plain_file);
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> argv;
  } rows[] = {
      {{plain, "a"}, {plain, "a"}},
      {{"-", plain, "NAME", "a"}, {"NAME", "a"}},
      {{"plain", "a"}, {"plain", "a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args[0]);
    RunResult r = Zav(row.args, {"PATH=" + dir_ / "bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    Probe p = Parse(r.out);
    EXPECT_EQ(p.argv, row.argv);
    ExpectHandOff(p, "", table);
  }
  // The kernel leaves every register 0, rcx included.
  RunResult k = RunProgram(plain, {plain}, {});
  ASSERT_EQ(k.status, 0) << k.err;
  Probe pk = Parse(k.out);
  for (const auto& [name, value] : pk.regs) {
    if (name != "rsp") {
      EXPECT_EQ(value, 0u) << name;
    }
  }
}

TEST_F(LoaderStart, StaticPieIsRefused) {
  RunResult r = Zav({STATIC_PIE_BIN});
  EXPECT_EQ(r.err, std::string("zav error: ") + STATIC_PIE_BIN +
                       ": ELF has PT_DYNAMIC which isn't supported\n");
  EXPECT_EQ(r.status, 127);
}

TEST_F(LoaderStart, SameBlockAsTheKernelGives) {
  RunResult k = RunProgram(probe_, {probe_, "x"}, {"A=1"});
  RunResult z = Zav({probe_, "x"}, {"A=1"});
  ASSERT_EQ(k.status, 0);
  ASSERT_EQ(z.status, 0);
  Probe pk = Parse(k.out), pz = Parse(z.out);
  EXPECT_EQ(pz.argv, pk.argv);
  EXPECT_EQ(pz.env, pk.env);
  EXPECT_EQ(pz.phdrs, pk.phdrs) << "a plain file's own table, as the kernel points at it";
}

TEST_F(LoaderStart, PathSearch) {
  std::string bin = dir_ / "bin", bin2 = dir_ / "bin2", noexec = dir_ / "noexec";
  for (const std::string& d : {bin, bin2, noexec}) mkdir(d.c_str(), 0755);
  WriteFile(bin + "/probe", probe_file_);
  WriteFile(bin2 + "/probe", probe_file_);
  WriteFile(noexec + "/probe", probe_file_, 0644);
  const std::string missing = dir_ / "missing";
  struct Row {
    std::string path_var;  // "-" for no PATH at all
    std::string found;     // "" when not found
  } rows[] = {
      {missing + ":" + bin, bin + "/probe"},
      {bin + "/", bin + "/probe"},
      {bin + ":" + bin2, bin + "/probe"},
      {noexec + ":" + bin2, bin2 + "/probe"},
      {missing + ":", "probe"},
      {":" + bin, "probe"},
      {"", "probe"},
      {missing, ""},
      {noexec, ""},
  };
  WriteFile(dir_ / "probe", probe_file_);  // in the current directory
  for (const Row& row : rows) {
    SCOPED_TRACE("PATH=" + row.path_var);
    RunResult r = Zav({"probe", "A"}, {"PATH=" + row.path_var}, dir_.path());
    if (row.found.empty()) {
      EXPECT_EQ(r.err, "zav error: probe: not found (maybe chmod +x or ./ needed)\n");
      EXPECT_EQ(r.status, 127);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    Probe p = Parse(r.out);
    EXPECT_EQ(p.argv, (std::vector<std::string>{"probe", "A"})) << "argv[0] is the name as typed";
    ExpectHandOff(p, row.found, table_);
  }
}

// A candidate is built only when element, "/", name and NUL fit into 1024
// bytes: an element of 1017 bytes is searched for "probe", one of 1018 is not.
TEST_F(LoaderStart, SearchElementLengthLimit) {
  for (size_t len : {1017, 1018}) {
    SCOPED_TRACE(len);
    std::string d = dir_ / std::to_string(len);
    while (d.size() + 1 < len)
      d += "/" + std::string(std::min<size_t>(200, len - d.size() - 1), 'd');
    ASSERT_EQ(d.size(), len);
    std::filesystem::create_directories(d);
    WriteFile(d + "/probe", probe_file_);
    RunResult r = Zav({"probe"}, {"PATH=" + d});
    if (len == 1017) {
      ASSERT_EQ(r.status, 0) << r.err;
      ExpectHandOff(Parse(r.out), d + "/probe", table_);
    } else {
      EXPECT_EQ(r.err, "zav error: probe: not found (maybe chmod +x or ./ needed)\n");
      EXPECT_EQ(r.status, 127);
    }
  }
}

TEST_F(LoaderStart, PathUnsetSearchesBinFirst) {
  // The first element of the default list is /bin: the subject names it.
  RunResult r = Zav({"sh"});
  EXPECT_EQ(r.err, "zav error: /bin/sh: ELF has PT_INTERP which isn't supported\n");
  EXPECT_EQ(r.status, 127);
}

TEST_F(LoaderStart, NameWithSlashNeedsNoExecutePermission) {
  WriteFile(dir_ / "plain", probe_file_, 0644);
  RunResult r = Zav({"./plain"}, {}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectHandOff(Parse(r.out), "./plain", table_);
}

TEST(LoaderPrograms, ExceptionsAndThreadLocalStorage) {
  RunResult r = RunProgram(ZavPath(), {"zav", THROW_BIN}, {});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "caught thrown through the loader after 3 destructors\n");
  EXPECT_EQ(r.status, 0);

  r = RunProgram(ZavPath(), {"zav", TLS_BIN}, {});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "tls main 42 0 other 42 0 after 7 9\n");
  EXPECT_EQ(r.status, 0);
}

TEST(LoaderPrograms, CraftedMappingsThroughKernelAndLoader) {
  // The kernel leaves the bss tail of a read-only segment's last page as
  // the file has it, so it can't check the first file.
  struct Row {
    const char* name;
    ElfFile file;
    bool kernel_too;
  } rows[] = {{"bss", BssExec(), false}, {"dyn", TinyDyn(), true}};
  TempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string prog = dir / row.name;
    WriteFile(prog, Build(row.file));
    if (row.kernel_too) {
      RunResult k = RunProgram(prog, {prog}, {});
      EXPECT_EQ(k.out, "ok\n") << "the kernel itself: status " << k.status;
    }
    RunResult r = RunProgram(ZavPath(), {"zav", prog}, {});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_EQ(r.status, 0) << "a status between 1 and 14 names the failed check";
  }
}

// The probe wrapped into a zav image: a header statement in the launcher
// text, the table in the image header, the program at 0x10000.
TEST_F(LoaderStart, ImageWithEachMagic) {
  ImageParts parts = SplitProgram(probe_file_);
  std::vector<Phdr> image_table =
      DecodePhdrs(parts.table, 0, static_cast<unsigned>(parts.table.size() / 56));
  for (const char* magic : {kMagicMz, kMagicPq, kMagicDbg}) {
    SCOPED_TRACE(magic);
    std::string text = "\n\n#'\"\nzav_x86() {\n" + Statement(EscapeAll(parts.header)) + "}\n";
    std::string image = dir_ / "image.com";
    WriteFile(image, AssembleImage(parts, magic, text));
    RunResult r = Zav({image, "one", "two"}, {"HOME=/h"});
    ASSERT_EQ(r.status, 0) << r.err;
    Probe p = Parse(r.out);
    EXPECT_EQ(p.argv, (std::vector<std::string>{image, "one", "two"}));
    EXPECT_EQ(p.env, std::vector<std::string>{"HOME=/h"});
    ExpectHandOff(p, image, image_table);

    r = Zav({"-", image, "NAME"});
    ASSERT_EQ(r.status, 0) << r.err;
    p = Parse(r.out);
    EXPECT_EQ(p.argv, std::vector<std::string>{"NAME"});
    ExpectHandOff(p, image, image_table);

    r = Zav({"image.com"}, {"PATH=/nonexistent:" + dir_.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    p = Parse(r.out);
    EXPECT_EQ(p.argv, std::vector<std::string>{"image.com"});
    ExpectHandOff(p, image, image_table);
  }
}

// The image's table holds an empty PT_LOAD and the probe's code segment cut
// in two at a page boundary: the program must see its own table again, the
// empty load dropped and the two halves merged.
TEST_F(LoaderStart, ProgramSeesTheTidiedTable) {
  ImageParts parts = SplitProgram(probe_file_);
  std::vector<Phdr> want =
      DecodePhdrs(parts.table, 0, static_cast<unsigned>(parts.table.size() / 56));
  std::vector<Phdr> messy = want;
  size_t code = 0;
  while (code < messy.size() && !(messy[code].type == kPtLoad && (messy[code].flags & kPfX)))
    ++code;
  ASSERT_LT(code, messy.size());
  Phdr first = messy[code], second = messy[code];
  const uint64_t cut = (first.filesz / 2) & ~0xfffull;
  ASSERT_GT(cut, 0u);
  first.filesz = first.memsz = cut;
  second.offset += cut;
  second.vaddr += cut;
  second.paddr += cut;
  second.filesz -= cut;
  second.memsz -= cut;
  messy[code] = first;
  messy.insert(messy.begin() + code + 1, second);
  messy.insert(messy.begin(), Phdr{kPtLoad, kPfR, 0, 0x10000000, 0, 100, 0, 0x1000});
  parts.table = EncodePhdrs(messy);
  Ehdr h = DecodeEhdr(parts.header);
  h.phnum = static_cast<uint16_t>(messy.size());
  parts.header = EncodeEhdr(h);

  std::string image = dir_ / "image";
  WriteFile(image, AssembleImage(parts, kMagicMz, Statement(EscapeAll(parts.header))));
  RunResult r = Zav({image});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectHandOff(Parse(r.out), image, want);
}

TEST(LoaderPrograms, ImagesOfTheOtherPrograms) {
  TempDir dir;
  struct Row {
    const char* bin;
    const char* out;
  } rows[] = {{THROW_BIN, "caught thrown through the loader after 3 destructors\n"},
              {TLS_BIN, "tls main 42 0 other 42 0 after 7 9\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bin);
    ImageParts parts = SplitProgram(ReadFile(row.bin));
    std::string image = dir / "image";
    WriteFile(image, AssembleImage(parts, kMagicMz, Statement(EscapeAll(parts.header))));
    RunResult r = RunProgram(ZavPath(), {"zav", image}, {});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
}  // namespace zavtest
