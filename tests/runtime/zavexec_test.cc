// Executing a zav image that the kernel refused: which files count as
// loadable, the loaders tried in order with the hyphen form, the /bin/sh
// fallback, and real runs of the shipped image through the loader cache file
// and through its launcher script.
#include "runtime/zavexec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

TEST(IsZavLoadable, FirstEightBytes) {
  struct Row {
    std::string head;
    bool loadable;
  } rows[] = {
      {"\177ELF\2\1\1\0", true},
      {"MZqFpD='", true},
      {"pqwhnx='", true},
      {"ZAVDBG='", false},
      {"MZqFpD=\"", false},
      {"#!/bin/s", false},
      {"MZqFpD=", false},  // cut short
      {"\177EL", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    EXPECT_EQ(IsZavLoadable(reinterpret_cast<const unsigned char*>(row.head.data()),
                            row.head.size()),
              row.loadable);
  }
}

TEST(IsZavLoaderPath, LoaderOrProgram) {
  struct Row {
    const char* path;
    bool loader;
  } rows[] = {
      {"/usr/bin/zav", true},
      {"/tmp/.zav-1.10", true},
      {".zav-1.10", true},
      {"/home/u/.zav-2", true},
      {"/usr/local/bin/zav", false},
      {"/usr/bin/zav2", false},
      {"/tmp/.zav-1.10.123", true},
      {"/tmp/.zav-1.10x", false},
      {"/tmp/.zav-1.10/dropmoatd", false},
      {"/tmp/zav-1.10", false},
      {"/usr/sbin/dropmoatd", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(IsZavLoaderPath(row.path), row.loader);
  }
}

// Every exec the fallback makes, as path and argument vector; each fails.
std::vector<std::vector<std::string>> g_calls;

int RecordExec(const char* path, char* const argv[], char* const[]) {
  std::vector<std::string> call{path};
  for (size_t i = 0; argv[i]; ++i) call.push_back(argv[i]);
  g_calls.push_back(call);
  errno = ENOENT;
  return -1;
}

class ZavExecFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    for (const char* v : {"TMPDIR", "HOME"}) {
      const char* s = getenv(v);
      saved_.push_back(s ? std::string(s) : std::string("\1unset"));
    }
    g_calls.clear();
  }
  void TearDown() override {
    const char* names[] = {"TMPDIR", "HOME"};
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i] == "\1unset") {
        unsetenv(names[i]);
      } else {
        setenv(names[i], saved_[i].c_str(), 1);
      }
    }
  }

  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Calls the fallback for path with argv {"prog", "-x", "y"} and err.
  int Fallback(const std::string& path, int err, int* errno_after) {
    char a0[] = "prog", a1[] = "-x", a2[] = "y";
    char* argv[] = {a0, a1, a2, nullptr};
    char* envp[] = {nullptr};
    int rc = ZavExecFallback(path.c_str(), argv, envp, err, RecordExec);
    *errno_after = errno;
    return rc;
  }
  TempDir tmp_{"zavexec_test"};
  std::string dir_;
  std::vector<std::string> saved_;
};

TEST_F(ZavExecFallbackTest, TriesTheLoadersInOrderThenTheShell) {
  if (access("/usr/bin/zav", F_OK) == 0) GTEST_SKIP() << "/usr/bin/zav is installed";
  if (access("./.zav-1.10", F_OK) == 0) GTEST_SKIP() << "./.zav-1.10 exists here";
  std::string image = File("img", "pqwhnx='rest of the image");
  ASSERT_EQ(mkdir((dir_ + "/t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ + "/h").c_str(), 0755), 0);
  std::string t = File("t/.zav-1.10", "loader"), h = File("h/.zav-1.10", "loader");
  chmod(t.c_str(), 0755);
  chmod(h.c_str(), 0755);
  setenv("TMPDIR", (dir_ + "/t").c_str(), 1);
  setenv("HOME", (dir_ + "/h").c_str(), 1);
  int e = 0;
  EXPECT_EQ(Fallback(image, ENOEXEC, &e), -1);
  EXPECT_EQ(e, ENOENT);
  // Each loader runs through its descriptor, under its own name.
  using V = std::vector<std::string>;
  std::vector<V> want = {
      {"/proc/self/fd/", t, "-", image, "prog", "-x", "y"},
      {"/proc/self/fd/", h, "-", image, "prog", "-x", "y"},
      {"/bin/sh", "/bin/sh", image, "-x", "y"},
  };
  for (V& call : g_calls) {
    if (call[0].rfind("/proc/self/fd/", 0) == 0) call[0] = "/proc/self/fd/";
  }
  EXPECT_EQ(g_calls, want);
}

TEST(ZavLoaderPaths, SkipsUnsetEmptyAndOverlongDirectories) {
  struct Row {
    const char* what;
    std::string tmpdir, home;  // "\1" leaves the variable unset
    std::vector<std::string> loaders;
  } rows[] = {
      {"both unset", "\1", "\1", {"/usr/bin/zav", "./.zav-1.10"}},
      {"both empty", "", "", {"/usr/bin/zav", "./.zav-1.10"}},
      {"HOME only", "", "/home/u", {"/usr/bin/zav", "/home/u/.zav-1.10", "./.zav-1.10"}},
      {"TMPDIR of 1013", "/" + std::string(1012, 'd'), "/h",
       {"/usr/bin/zav", "/h/.zav-1.10", "./.zav-1.10"}},
      {"TMPDIR of 1012", "/" + std::string(1011, 'd'), "/h",
       {"/usr/bin/zav", "/" + std::string(1011, 'd') + "/.zav-1.10", "/h/.zav-1.10",
        "./.zav-1.10"}},
  };
  std::vector<std::string> saved;
  for (const char* v : {"TMPDIR", "HOME"}) {
    const char* s = getenv(v);
    saved.push_back(s ? std::string(s) : std::string("\1"));
  }
  auto set = [](const char* name, const std::string& value) {
    if (value == "\1") {
      unsetenv(name);
    } else {
      setenv(name, value.c_str(), 1);
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    set("TMPDIR", row.tmpdir);
    set("HOME", row.home);
    char paths[kZavMaxLoaders][kZavPathMax];
    int n = ZavLoaderPaths(paths);
    EXPECT_EQ(std::vector<std::string>(paths, paths + n), row.loaders);
  }
  set("TMPDIR", saved[0]);
  set("HOME", saved[1]);
}

// Loader files that must not run: what another user could have put there
// or changed, and what is no program file.
TEST_F(ZavExecFallbackTest, RunsOnlyLoadersNobodyElseCanChange) {
  std::string good = File("good", "loader");
  chmod(good.c_str(), 0755);
  struct Row {
    const char* what;
    std::string setup;  // shell command in dir_, making ./l
    bool trusted;
  } rows[] = {
      {"own file", "cp good l && chmod 755 l", true},
      {"own file, read-only", "cp good l && chmod 555 l", true},
      {"another user's file", "cp good l && chmod 755 l && chown 65534 l", false},
      {"group-writable", "cp good l && chmod 775 l", false},
      {"world-writable", "cp good l && chmod 757 l", false},
      {"not executable", "cp good l && chmod 644 l", false},
      {"symbolic link to a good file", "ln -s good l", false},
      {"directory", "mkdir l", false},
      {"FIFO", "mkfifo -m 755 l", false},
      // The directory: another user who may rename its entries could
      // have put any file of root's there under the loader's name.
      {"in a directory anyone may write", "cp good l && chmod 755 l && chmod 777 .", false},
      {"in a group-writable directory", "cp good l && chmod 755 l && chmod 770 .", false},
      {"in a sticky directory anyone may write", "cp good l && chmod 755 l && chmod 1777 .",
       true},
      {"in another user's directory", "cp good l && chmod 755 l && chown 65534 .", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.setup.find("chown") != std::string::npos && geteuid() != 0) continue;
    std::string reset = geteuid() == 0 ? "chown 0 . && chmod 700 ." : "chmod 700 .";
    ASSERT_EQ(system(("cd '" + dir_ + "' && " + reset + " && rm -rf l && " + row.setup).c_str()),
              0);
    int fd = OpenTrustedLoader((dir_ + "/l").c_str());
    EXPECT_EQ(fd >= 0, row.trusted);
    if (fd >= 0) {
      EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
      close(fd);
    }
  }
}

TEST_F(ZavExecFallbackTest, LeavesOtherFilesAndFailuresAlone) {
  struct Row {
    const char* what;
    std::string bytes;  // "" for no file at all
    int err;
    bool tried;
  } rows[] = {
      {"image refused with ENOEXEC", "MZqFpD='", ENOEXEC, true},
      {"image refused with ELIBBAD", "MZqFpD='", ELIBBAD, true},
      {"ELF refused with ENOEXEC", "\177ELF\2\1\1\0", ENOEXEC, true},
      {"image refused otherwise", "MZqFpD='", EACCES, false},
      {"debugging magic", "ZAVDBG='", ENOEXEC, false},
      {"script without #!", "echo hi\n", ENOEXEC, false},
      {"empty file", "", ENOEXEC, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_calls.clear();
    std::string path = File("f", row.bytes);
    int e = 0;
    EXPECT_EQ(Fallback(path, row.err, &e), -1);
    EXPECT_EQ(!g_calls.empty(), row.tried);
    if (!row.tried) {
      EXPECT_EQ(e, row.err);
    }
  }
  g_calls.clear();
  int e = 0;
  EXPECT_EQ(Fallback(dir_ + "/absent", ENOEXEC, &e), -1);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(e, ENOEXEC);
}

// Real runs of the shipped image. In a child: the kernel refuses the image,
// then the fallback runs it with execve, with TMPDIR and HOME as given and
// the working directory in dir; returns the exit status and standard output.
int RunImage(const std::string& dir, const std::string& tmpdir, const std::string& home,
             std::string* out) {
  std::string out_path = dir + "/out";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) != 1 || chdir(dir.c_str()) != 0) _exit(125);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("TZ", "UTC0", 1);
    alarm(20);
    char a0[] = "dropmoatd", a1[] = "-h";
    char* argv[] = {a0, a1, nullptr};
    execve(DROPMOATD_IMAGE, argv, environ);
    ZavExecFallback(DROPMOATD_IMAGE, argv, environ, errno, execve);
    _exit(126);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  std::ifstream f(out_path, std::ios::binary);
  out->assign(std::istreambuf_iterator<char>(f), {});
  return WEXITSTATUS(status);
}

TEST_F(ZavExecFallbackTest, RunsTheImageThroughTheLoaderCacheFile) {
  if (access(DROPMOATD_IMAGE, R_OK) != 0 || access(ZAV, X_OK) != 0)
    GTEST_SKIP() << "image or loader not built";
  std::string tmp = dir_ + "/tmp", home = dir_ + "/home";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(system(("cp '" ZAV "' '" + home + "/.zav-1.10'").c_str()), 0);
  std::string out;
  EXPECT_EQ(RunImage(dir_, tmp, home, &out), 0);
  EXPECT_EQ(out.rfind("Usage: dropmoatd [-hdLPSMGW]\n", 0), 0u) << out;
}

// No loader anywhere: /bin/sh runs the launcher script, which extracts the
// loader into the cache file and starts the image through it.
TEST_F(ZavExecFallbackTest, RunsTheImageThroughItsLauncherScript) {
  if (access(DROPMOATD_IMAGE, R_OK) != 0) GTEST_SKIP() << "image not built";
  if (access("/usr/bin/zav", F_OK) == 0) GTEST_SKIP() << "/usr/bin/zav is installed";
  std::string tmp = dir_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  std::string out;
  EXPECT_EQ(RunImage(dir_, tmp, dir_, &out), 0);
  EXPECT_EQ(out.rfind("Usage: dropmoatd [-hdLPSMGW]\n", 0), 0u) << out;
  EXPECT_EQ(access((tmp + "/.zav-1.10").c_str(), X_OK), 0);
}

// A loader that uid 65534 planted in the working directory never runs; the
// image still starts, through its launcher script.
TEST_F(ZavExecFallbackTest, NeverRunsALoaderPlantedInTheWorkingDirectory) {
  if (access(DROPMOATD_IMAGE, R_OK) != 0) GTEST_SKIP() << "image not built";
  if (access("/usr/bin/zav", F_OK) == 0) GTEST_SKIP() << "/usr/bin/zav is installed";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  std::string tmp = dir_ + "/tmp", marker = dir_ + "/ran";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  std::string plant = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "
                      "'printf \"#!/bin/sh\\necho planted >%s\\n\" \"$1\" >\"$2\" && chmod 755 \"$2\"' sh '" +
                      marker + "' '" + dir_ + "/.zav-1.10'";
  ASSERT_EQ(system(plant.c_str()), 0);
  std::string out;
  EXPECT_EQ(RunImage(dir_, tmp, tmp, &out), 0);
  EXPECT_EQ(out.rfind("Usage: dropmoatd [-hdLPSMGW]\n", 0), 0u) << out;
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

}  // namespace
