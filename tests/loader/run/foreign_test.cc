// Programs that carry nothing of ours, entered through their own C
// library's start: static glibc programs in C and C++ (buffered output left
// for the exit path, exit(3), an atexit handler and a static destructor),
// the same buffered program against musl, and Debian's static busybox.
// Through each of zav's forms, their standard output, standard error and
// status are byte for byte what the kernel gives when it starts the same
// file with the same argument vector.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/loader/run/elf_writer.h"
#include "tests/loader/run/run_zav.h"

namespace zavtest {
namespace {

const char kBusybox[] = "/bin/busybox";

void ExpectSame(const RunResult& kernel, const RunResult& zav) {
  EXPECT_EQ(zav.out, kernel.out);
  EXPECT_EQ(zav.err, kernel.err);
  EXPECT_EQ(zav.status, kernel.status);
  EXPECT_EQ(zav.signal, kernel.signal);
}

class Foreign : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir_ / "bin").c_str(), 0755), 0);
    WriteFile(dir_ / "data", "abc\nxyz\naaa\n");
    ASSERT_EQ(mkdir((dir_ / "d").c_str(), 0755), 0);
    for (const char* n : {"c", "a", "b"}) WriteFile(dir_ / (std::string("d/") + n), "");
    env_ = {"PATH=" + dir_ / "bin", "LC_ALL=C"};
  }

  // The three forms against the kernel, with args after argv[0]: "zav FILE"
  // (argv[0] is FILE), "zav NAME" found in PATH (argv[0] is NAME, under which
  // FILE is linked into the search directory) and "zav - FILE ARGV0", whose
  // arguments after argv[0] are argv0_args.
  void Compare(const std::string& file, const std::string& name,
               const std::vector<std::string>& args, const std::string& argv0,
               const std::vector<std::string>& argv0_args) {
    std::string linked = dir_ / ("bin/" + name);
    unlink(linked.c_str());
    ASSERT_EQ(symlink(file.c_str(), linked.c_str()), 0);
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
    };
    {
      SCOPED_TRACE("zav FILE");
      RunResult k = RunProgram(file, with({file}, args), env_, dir_.path());
      ExpectSame(k, RunProgram(ZavPath(), with({"zav", file}, args), env_, dir_.path()));
    }
    {
      SCOPED_TRACE("zav - FILE " + argv0);
      RunResult k = RunProgram(file, with({argv0}, argv0_args), env_, dir_.path());
      ExpectSame(k, RunProgram(ZavPath(), with({"zav", "-", file, argv0}, argv0_args), env_,
                               dir_.path()));
    }
    {
      SCOPED_TRACE("zav " + name + " from PATH");
      RunResult k = RunProgram(linked, with({name}, args), env_, dir_.path());
      ExpectSame(k, RunProgram(ZavPath(), with({"zav", name}, args), env_, dir_.path()));
    }
  }

  TempDir dir_;
  std::vector<std::string> env_;
};

TEST_F(Foreign, StaticCAndCxxPrograms) {
  struct Row {
    const char* file;
    std::vector<std::string> args;
    const char* want_out_end;  // the kernel's own run must show the exit path worked
    int want_status;
  } rows[] = {
      {FOREIGN_BUFFERED_BIN, {}, "line 499 of buffered output\n", 0},
      {FOREIGN_BUFFERED_BIN, {"x", ""}, "line 499 of buffered output\n", 9},
      {FOREIGN_EXIT_BIN, {}, "leaving with 3\n", 3},
      {FOREIGN_ATEXIT_BIN, {}, "main returns\natexit handler\nstatic destructor\n", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::vector<std::string> argv = {row.file};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    RunResult k = RunProgram(row.file, argv, {});
    ASSERT_GE(k.out.size(), strlen(row.want_out_end));
    EXPECT_EQ(k.out.substr(k.out.size() - strlen(row.want_out_end)), row.want_out_end);
    EXPECT_EQ(k.status, row.want_status);
    Compare(row.file, "prog", row.args, "NAME", row.args);
  }
}

TEST_F(Foreign, MuslProgram) {
  if (!*FOREIGN_MUSL_BIN) GTEST_SKIP() << "musl-gcc was not found when the tests were built";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"x"}}) {
    Compare(FOREIGN_MUSL_BIN, "prog", args, "NAME", args);
  }
}

// Applets with buffered output, ones that read files and directories, the
// shell, and plain statuses; the hyphen form picks the applet by argv[0].
TEST_F(Foreign, BusyboxApplets) {
  if (access(kBusybox, X_OK) != 0) GTEST_SKIP() << "busybox-static is not installed";
  std::string bb = ReadFile(kBusybox);
  Ehdr h = DecodeEhdr(bb);
  for (const Phdr& p : DecodePhdrs(bb, h.phoff, h.phnum)) {
    if (p.type == kPtInterp) GTEST_SKIP() << kBusybox << " is not the static build";
  }
  const std::vector<std::vector<std::string>> applets = {
      {"echo", "hello", "world"},
      {"printf", "%s-%d\\n", "a", "1", "b", "2"},
      {"seq", "1", "3000"},
      {"ls", "-1", "d"},
      {"sed", "s/a/b/g", "data"},
      {"sort", "data"},
      {"cat", "data", "missing"},
      {"wc", "-l", "data"},
      {"true"},
      {"false"},
      {"sh", "-c", "echo in the shell; ls d; echo to stderr >&2; exit 7"},
  };
  for (const std::vector<std::string>& a : applets) {
    SCOPED_TRACE(a[0]);
    Compare(kBusybox, "busybox", a, a[0], std::vector<std::string>(a.begin() + 1, a.end()));
  }
}

// The one difference from the kernel: /proc/self/exe names zav, not the
// program, since the process's executable is the file the kernel started.
// A program that looks itself up there finds zav: busybox's shell runs a
// pipeline's applets by starting /proc/self/exe, which then takes the
// applet's first argument for the program to load.
TEST_F(Foreign, ProcSelfExeIsZav) {
  if (access(kBusybox, X_OK) != 0) GTEST_SKIP() << "busybox-static is not installed";
  char zav[4096], busybox[4096];
  ASSERT_NE(realpath(ZavPath(), zav), nullptr);
  ASSERT_NE(realpath(kBusybox, busybox), nullptr);
  RunResult k = RunProgram(kBusybox, {"busybox", "readlink", "/proc/self/exe"}, env_);
  EXPECT_EQ(k.out, std::string(busybox) + "\n");
  RunResult z = RunProgram(ZavPath(), {"zav", kBusybox, "readlink", "/proc/self/exe"}, env_);
  EXPECT_EQ(z.out, std::string(zav) + "\n");
  EXPECT_EQ(z.status, 0);

  k = RunProgram(kBusybox, {"busybox", "sh", "-c", "echo x | sed s/x/y/"}, env_);
  EXPECT_EQ(k.out, "y\n");
  EXPECT_EQ(k.status, 0);
  z = RunProgram(ZavPath(), {"zav", kBusybox, "sh", "-c", "echo x | sed s/x/y/"}, env_);
  EXPECT_EQ(z.out, "");
  EXPECT_EQ(z.err, "zav error: s/x/y/: open failed w/ errno 2\n");
  EXPECT_EQ(z.status, 127);
}

}  // namespace
}  // namespace zavtest
