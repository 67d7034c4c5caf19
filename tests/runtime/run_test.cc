// The run time inside the real program: the tracing flags, the zip store of
// the image, and local time from the store where the host has no zone files.
// DROPMOATD_ELF is the plain program (no store); DROPMOATD_IMAGE the image and
// ZAV the loader, which may not have been built (those cases skip).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

struct Result {
  int status = -1;  // exit status, or -1 when it did not exit
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

bool Exists(const char* path) { return access(path, X_OK) == 0; }

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }

  // Runs argv with the given environment, output into files, for at most
  // the given seconds.
  Result Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
             unsigned seconds = 10) {
    Result r;
    std::string out = dir_ + "/out", err = dir_ + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      for (auto& a : env) envp.push_back(const_cast<char*>(a.c_str()));
      envp.push_back(nullptr);
      alarm(seconds);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int status;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  TempDir tmp_{"runtime_run_test"};
  std::string dir_;
};

// Lines of text holding the word.
int Count(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = 0; (at = text.find(word, at)) != std::string::npos; at += word.size()) ++n;
  return n;
}

// The first line of text that holds word, or "".
std::string LineWith(const std::string& text, const std::string& word) {
  size_t at = text.find(word);
  if (at == std::string::npos) return "";
  size_t start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, text.find('\n', at) - start);
}

TEST_F(RunTest, FtraceFromTheImageNamesTheDaemonsFunctions) {
  if (!Exists(DROPMOATD_IMAGE) || !Exists(ZAV)) GTEST_SKIP() << "image or loader not built";
  Result r = Run({ZAV, DROPMOATD_IMAGE, "--ftrace", "-h"}, {"TZ=UTC0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage: dropmoatd"), std::string::npos);
  EXPECT_EQ(r.err.find("error: --ftrace"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" ftrace   GetOpts\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" ShowUsage\n"), std::string::npos) << r.err;
  // Without the flag nothing is traced.
  r = Run({ZAV, DROPMOATD_IMAGE, "-h"}, {"TZ=UTC0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A log line while tracing: the trace's own timestamps must not disturb the
  // line's, and only the daemon's own functions are named (nothing of the
  // C++ library inlined into them).
  r = Run({ZAV, DROPMOATD_IMAGE, "--ftrace", "-W", "10.1.2.3", "-h"}, {"TZ=UTC0"}, 2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Count(r.err, "] whitelisted 10.1.2.3\n"), 1) << r.err.substr(0, 2000);
  EXPECT_NE(r.err.find(" ftrace     Whitelist\n"), std::string::npos) << r.err.substr(0, 2000);
  EXPECT_EQ(Count(r.err, "_ZS"), 0) << r.err.substr(0, 2000);
}

TEST_F(RunTest, FtraceWithoutAStoreSaysSoAndRunsOn) {
  Result r = Run({DROPMOATD_ELF, "--ftrace", "-h"}, {"TZ=UTC0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "error: --ftrace failed to open symbol table\n");
  EXPECT_EQ(r.out.rfind("Usage: dropmoatd [-hdLPSMGW]\n", 0), 0u) << r.out;
}

// The plain program with a zip store appended (zip -A mends the offsets),
// started by the kernel: it finds the store through /proc/self/exe, and the
// table under the fallback name ".symtab" names its functions, stored or
// deflated; a table for another processor only is no table.
TEST_F(RunTest, FtraceFallsBackToTheTableNamedSymtab) {
  if (!Exists(DROPMOATD_IMAGE)) GTEST_SKIP() << "image not built";
  if (!Exists("/usr/bin/zip") || !Exists("/usr/bin/unzip")) GTEST_SKIP() << "no zip or unzip";
  // The image's table must describe the plain program beside it.
  struct stat image, elf;
  ASSERT_EQ(stat(DROPMOATD_IMAGE, &image), 0);
  ASSERT_EQ(stat(DROPMOATD_ELF, &elf), 0);
  if (image.st_mtim.tv_sec < elf.st_mtim.tv_sec) GTEST_SKIP() << "image older than the program";
  struct Row {
    const char* entry;
    const char* zip_flags;
    bool traced;
  } rows[] = {
      {".symtab", "-0", true},
      {".symtab", "-9", true},
      {".symtab.arm64", "-9", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.entry) + " " + row.zip_flags);
    std::string sub = dir_ + "/t";
    std::string cmd = "rm -rf '" + sub + "' && mkdir '" + sub + "' && cd '" + sub +
                      "' && unzip -p '" DROPMOATD_IMAGE "' .symtab.amd64 > '" + row.entry +
                      "' && zip -q -X " + row.zip_flags + " s.zip '" + row.entry +
                      "' && cat '" DROPMOATD_ELF "' s.zip > prog && chmod 755 prog && "
                      "zip -q -A prog";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    Result r = Run({sub + "/prog", "--ftrace", "-h"}, {"TZ=UTC0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: dropmoatd [-hdLPSMGW]\n", 0), 0u) << r.out;
    if (row.traced) {
      EXPECT_NE(r.err.find(" ftrace   GetOpts\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "error: --ftrace failed to open symbol table\n");
    }
  }
}

TEST_F(RunTest, FlagsAreTakenEverywhereButTheirLongerFormsAreRefused) {
  // Behind an operand, where option parsing has stopped, the flag still goes.
  Result r = Run({DROPMOATD_ELF, "-h", "foo", "--ftrace"}, {"TZ=UTC0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("--ftrace failed"), std::string::npos);
  r = Run({DROPMOATD_ELF, "----strace"}, {"TZ=UTC0"});
  EXPECT_EQ(r.status, 64);
  EXPECT_NE(LineWith(r.err, ": illegal option -- -"), "") << r.err;
  EXPECT_EQ(Count(r.err, " strace "), 0);
}

// As root in a network namespace of its own (whose firewall the ban then
// changes, not the machine's), the daemon sets up its socket and bans one
// address; the trace shows the set-up and the child started for the ban.
TEST_F(RunTest, StraceShowsTheSocketSetUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (the daemon requires it)";
  if (system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "no network namespaces";
  if (!Exists("/sbin/iptables") && !Exists("/usr/sbin/iptables")) GTEST_SKIP() << "no iptables";
  std::string sock = dir_ + "/s.sock", pidf = dir_ + "/d.pid", err = dir_ + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(e, 2);
    execl("/usr/bin/unshare", "unshare", "-n", DROPMOATD_ELF, "--strace", "-S", sock.c_str(),
          "-P", pidf.c_str(), "-M", "0660", "-G", "root", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string text;
  for (int i = 0; i < 100 && text.find("strace sigaction(2, ") == std::string::npos; ++i) {
    usleep(50000);
    text = Slurp(err);
  }
  // A ban: the wrapped vfork must hand the child to execve and come back.
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  struct sockaddr_un to = {};
  to.sun_family = AF_UNIX;
  strncpy(to.sun_path, sock.c_str(), sizeof(to.sun_path) - 1);
  unsigned char ip[4] = {10, 9, 8, 7};
  EXPECT_EQ(sendto(fd, ip, 4, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)), 4);
  close(fd);
  for (int i = 0; i < 100 && text.find("] blocked 10.9.8.7") == std::string::npos; ++i) {
    usleep(50000);
    text = Slurp(err);
  }
  kill(pid, SIGINT);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  text = Slurp(err);
  EXPECT_NE(text.find(" strace vfork()\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" strace execve(\"/"), std::string::npos) << text;
  EXPECT_NE(text.find("] blocked 10.9.8.7\n"), std::string::npos) << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  // SOCK_DGRAM | SOCK_CLOEXEC: the tools never get the ban socket.
  const std::string socket_call = " strace socket(1, " + std::to_string(SOCK_DGRAM | SOCK_CLOEXEC) + ", 0) -> ";
  EXPECT_NE(text.find(socket_call), std::string::npos) << text;
  // The socket is bound under a temporary name, relative to its directory,
  // with the umask that makes it born with its final mode (0660 here): no
  // moment when others may connect before the chmod. Then mode and group are
  // set without following a link, and the finished socket is renamed over
  // the path.
  std::string tmp = ".dropmoatd-" + std::to_string(pid) + ".sock";
  size_t umask_at = text.find(" strace umask(0117) -> ");
  size_t bind_at = text.find(" strace bind(", text.find(socket_call));
  ASSERT_NE(umask_at, std::string::npos) << text;
  ASSERT_NE(bind_at, std::string::npos) << text;
  EXPECT_LT(umask_at, bind_at) << "the umask must be set before bind creates the file";
  // The ban socket's bind, the first after the socket is made (the address
  // watch binds its own socket earlier).
  EXPECT_NE(LineWith(text.substr(bind_at), " strace bind(").find("{AF_UNIX, \"" + tmp + "\"}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" strace umask(", bind_at), std::string::npos) << "umask not restored";
  EXPECT_NE(text.find("\"" + tmp + "\", 0660, 0x100) -> 0\n", bind_at), std::string::npos) << text;
  // The group file, read for -G's name (read-only, close-on-exec).
  EXPECT_NE(text.find(" strace open(\"/etc/group\", 0x80000, 00) -> "), std::string::npos) << text;
  // A directory's open passes no mode (O_DIRECTORY is one bit of
  // O_TMPFILE's value, which does take one): the trace shows none read.
  int directory_opens = 0;
  for (size_t at = text.find(" strace open"); at != std::string::npos;
       at = text.find(" strace open", at + 1)) {
    std::string line = LineWith(text.substr(at), " strace open");
    size_t flags_at = line.find("\", 0x");
    if (flags_at == std::string::npos) continue;
    unsigned long flags = strtoul(line.c_str() + flags_at + 3, nullptr, 16);
    if ((flags & O_DIRECTORY) == 0) continue;
    ++directory_opens;
    EXPECT_NE(line.find(", 00) -> "), std::string::npos) << line;
  }
  EXPECT_GT(directory_opens, 0) << text;
  EXPECT_NE(text.find(" strace fchownat(", bind_at), std::string::npos) << text;
  EXPECT_NE(LineWith(text, " strace fchownat(").find("\"" + tmp + "\", -1, 0, 0x100) -> 0"),
            std::string::npos)
      << text;
  EXPECT_NE(LineWith(text, " strace renameat(").find("\"" + tmp + "\", "), std::string::npos)
      << text;
  EXPECT_LT(text.find(" strace fchownat("), text.find(" strace renameat(")) << text;
  // The watch on the host's addresses (AF_NETLINK), taken before the list.
  std::string netlink_line = LineWith(text, " strace socket(16, ");
  std::string netlinkfd = netlink_line.substr(netlink_line.rfind(' ') + 1);
  EXPECT_LT(text.find(" strace bind(" + netlinkfd + ", {family 16}, 12) -> 0\n"),
            text.find(" strace socket(2, 2, 0)"))
      << text;
  EXPECT_NE(text.find(" strace sigaction(2, {handler "), std::string::npos) << text;
  EXPECT_NE(text.find(" strace unlink(\"" + pidf + "\") -> 0"), std::string::npos) << text;
  EXPECT_NE(text.find(" strace unlink(\"" + sock + "\") -> 0"), std::string::npos) << text;
  EXPECT_NE(text.find(" strace fstat(3, 0x"), std::string::npos) << text;  // the pid file
  // The wait for a datagram on the socket made above, or for a change of
  // the host's addresses.
  std::string socket_line = LineWith(text, socket_call);
  std::string sockfd = socket_line.substr(socket_line.rfind(' ') + 1);
  EXPECT_NE(text.find(" strace ppoll([{" + sockfd + ", 0x1}, {" + netlinkfd + ", 0x1}], 2, NULL, 0x"),
            std::string::npos)
      << text;
}

// The check report's hint is a command line addr2line runs as it stands.
TEST_F(RunTest, CheckReportHintLeadsAddr2lineToTheSource) {
  if (!Exists("/usr/bin/addr2line")) GTEST_SKIP() << "no addr2line";
  Result r = Run({CHECK_PROBE}, {});
  EXPECT_EQ(r.status, -1);  // killed by SIGABRT
  size_t open = r.err.find("(addr2line -pifCe /");
  ASSERT_NE(open, std::string::npos) << r.err;
  std::string hint = r.err.substr(open + 1, r.err.rfind(")\n") - open - 1);
  ASSERT_EQ(hint.find_first_of("'\"$;&|`\\"), std::string::npos) << hint;
  std::string cmd = hint + " > '" + dir_ + "/lines'";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::string lines = Slurp(dir_ + "/lines");
  // The first address returns from a call that never returns, so it may sit
  // past its function's last line; the frames above it name their lines.
  // Whether the probe's failing helper is inlined into main depends on the
  // build type, so main may come first or after that helper's own frame.
  bool names_main = lines.rfind("main at ", 0) == 0 ||
                    lines.find("\nmain at ") != std::string::npos ||
                    lines.find("(inlined by) main at ") != std::string::npos;
  EXPECT_TRUE(names_main) << lines;
  EXPECT_NE(lines.find("__wrap_main at "), std::string::npos) << lines;
  EXPECT_NE(lines.find("startup/start.cc:"), std::string::npos) << lines;
}

// The hour of now in the zone tz, as the C library sees it (the host has the
// zone files while the test itself runs).
std::string HourIn(const char* tz, time_t t) {
  std::string old = getenv("TZ") ? getenv("TZ") : "";
  bool had = getenv("TZ") != nullptr;
  setenv("TZ", tz, 1);
  tzset();
  struct tm tm;
  localtime_r(&t, &tm);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H", &tm);
  if (had) setenv("TZ", old.c_str(), 1); else unsetenv("TZ");
  tzset();
  return buf;
}

// With no zone files on the host (a private mount namespace hides them), the
// image still logs Tokyo time from its own store; the plain program, which
// has no store, can only fall back to UTC.
TEST_F(RunTest, ZoneFromTheStoreWhereTheHostHasNone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  if (!Exists(DROPMOATD_IMAGE) || !Exists(ZAV)) GTEST_SKIP() << "image or loader not built";
  if (system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces";
  struct Row {
    const char* how;
    std::string cmd;
    const char* tz;
    const char* want_zone;
  } rows[] = {
      {"image through zav", std::string(ZAV) + " " + DROPMOATD_IMAGE, "Asia/Tokyo", "Asia/Tokyo"},
      {"image, leading colon", std::string(ZAV) + " " + DROPMOATD_IMAGE, ":Asia/Tokyo", "Asia/Tokyo"},
      {"image, legacy name", std::string(ZAV) + " " + DROPMOATD_IMAGE, "Japan", "Asia/Tokyo"},
      {"image, path into the store", std::string(ZAV) + " " + DROPMOATD_IMAGE,
       "/zip/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
      {"image through its launcher", std::string("TMPDIR=") + "'" + dir_ + "' " + DROPMOATD_IMAGE,
       "Asia/Tokyo", "Asia/Tokyo"},
      {"plain program", DROPMOATD_ELF, "Asia/Tokyo", "UTC0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    std::string script =
        "mount --bind /dev/null /etc/localtime 2>/dev/null; "
        "mount -t tmpfs tmpfs /usr/share/zoneinfo || exit 99; "
        "test -e /usr/share/zoneinfo/Asia/Tokyo && exit 98; "
        "TZ='" + std::string(row.tz) + "' " + row.cmd + " -W 10.1.2.3 -h >/dev/null";
    time_t before = time(nullptr);
    Result r = Run({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script}, {"PATH=/usr/bin:/bin"});
    time_t after = time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find("] whitelisted 10.1.2.3\n"), std::string::npos) << r.err;
    std::string hour = r.err.substr(0, 13);
    EXPECT_TRUE(hour == HourIn(row.want_zone, before) || hour == HourIn(row.want_zone, after))
        << r.err << " want " << HourIn(row.want_zone, before);
  }
}

}  // namespace
