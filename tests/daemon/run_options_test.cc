// The command line through the real program: exact output, write by write,
// and exit status. Every case ends before or at the root check, so the
// program runs as an unprivileged user (uid/gid 65534 when the tests run as
// root) and never gets to the firewall or the file system.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dropmoat/version.h"

namespace {

// Status of a child whose exec failed (for instance, a program file that
// uid 65534 may not execute).
constexpr int kExecFailed = 121;

struct RunResult {
  int status = -1;                  // exit status, or -1 when not exited
  std::vector<std::string> out;     // writes to fd 1
  std::vector<std::string> err;     // writes to fd 2
};

// Log lines carry the time and a line number; tests compare them as
// "TS daemon/options.cc:N] ...".
std::string Normalize(const std::string& s) {
  static const std::regex prefix(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6} (\S+):\d+\] )");
  return std::regex_replace(s, prefix, "TS $1:N] ");
}

RunResult RunDaemon(const std::vector<std::string>& args, const char* argv0 = "/usr/sbin/dropmoatd") {
  RunResult r;
  int out[2], err[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out) != 0 ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, err) != 0) {
    ADD_FAILURE() << "socketpair failed";
    return r;
  }
  std::vector<std::string> keep = args;
  keep.insert(keep.begin(), argv0);
  std::vector<char*> argv;
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Opened while still root and started through the descriptor: the build
    // directory may lie below one that uid 65534 cannot enter.
    int prog = open(DROPMOATD_ELF, O_RDONLY | O_CLOEXEC);
    if (prog < 0) _exit(kExecFailed);
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
    }
    char* envp[] = {const_cast<char*>("TZ=UTC0"), nullptr};
    fexecve(prog, argv.data(), envp);
    _exit(kExecFailed);
  }
  close(out[1]);
  close(err[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::vector<std::string>* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  static char buf[1 << 16];
  for (int rounds = 0; open_fds > 0 && rounds < 1000; ++rounds) {
    if (poll(fds, 2, 10000) <= 0) break;  // 10 s without output: give up
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        sinks[i]->push_back(Normalize(std::string(buf, static_cast<size_t>(n))));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  // The descriptors close a moment before the process is gone.
  int status = 0;
  pid_t done = 0;
  for (int ms = 0; ms < 10000 && done == 0; ++ms) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) usleep(1000);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the program did not end";
  }
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

std::string Golden(const char* name) {
  std::ifstream in(std::string(DAEMON_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The usage text and the Linux notes, as the two writes that carry them.
std::vector<std::string> UsageWrites() {
  std::string all = Golden("usage_linux.txt");
  size_t split = all.find("\n\nLinux Requirements:\n");
  EXPECT_NE(split, std::string::npos);
  return {all.substr(0, split + 1), all.substr(split + 1)};
}

std::vector<std::string> Cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Program : public testing::Test {
 protected:
  void SetUp() override {
    static const int probe = RunDaemon({"-h"}).status;
    if (probe == kExecFailed) GTEST_SKIP() << "uid 65534 cannot run " DROPMOATD_ELF;
  }
};

const char kNeedRoot[] = "error: need root privileges\n";
const char kWl[] = "TS daemon/options.cc:N] whitelisted ";

struct Row {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

TEST_F(Program, CommandLineTable) {
  const auto usage = UsageWrites();
  const std::vector<std::string> none;
  const Row rows[] = {
      // Help: usage on standard output, status 0, nothing on standard error.
      {{"-h"}, 0, usage, none},
      {{"-dh"}, 0, usage, none},
      {{"-h", "-W", "x"}, 0, usage, none},
      {{"-W", "1.2.3.4", "-h"}, 0, usage, {std::string(kWl) + "1.2.3.4\n"}},
      // Usage errors: the parser's line, then usage and notes, status 64.
      {{"-x"}, 64, none, Cat({"dropmoatd: illegal option -- x\n"}, usage)},
      {{"-d", "-x", "-h"}, 64, none, Cat({"dropmoatd: illegal option -- x\n"}, usage)},
      {{"-W"}, 64, none, Cat({"dropmoatd: option requires an argument -- W\n"}, usage)},
      {{"-dM"}, 64, none, Cat({"dropmoatd: option requires an argument -- M\n"}, usage)},
      // The long words, as the first argument: the same help, the version.
      {{"--help"}, 0, usage, none},
      {{"--help", "-x"}, 0, usage, none},
      {{"--version"}, 0, {"dropmoatd " DROPMOAT_VERSION "\n"}, none},
      {{"-d", "--help"}, 64, none, Cat({"dropmoatd: illegal option -- -\n"}, usage)},
      {{"--helpx"}, 64, none, Cat({"dropmoatd: illegal option -- -\n"}, usage)},
      {{"--versio"}, 64, none, Cat({"dropmoatd: illegal option -- -\n"}, usage)},
      {{"--assimilate"}, 64, none, Cat({"dropmoatd: illegal option -- -\n"}, usage)},
      {{"----strace"}, 64, none, Cat({"dropmoatd: illegal option -- -\n"}, usage)},
      {{"-:"}, 64, none, Cat({"dropmoatd: illegal option -- :\n"}, usage)},
      // Unreadable -W addresses: one plain message, no usage, status 1.
      {{"-W", "x", "-h"}, 1, none, {"error: could not parse -W \"x\" IP address\n"}},
      {{"-Wx"}, 1, none, {"error: could not parse -W \"x\" IP address\n"}},
      {{"-W", ""}, 1, none, {"error: could not parse -W \"\" IP address\n"}},
      {{"-W", " 1.2.3.4"}, 1, none, {"error: could not parse -W \" 1.2.3.4\" IP address\n"}},
      {{"-W", "1.2.3.4/8"}, 1, none, {"error: could not parse -W \"1.2.3.4/8\" IP address\n"}},
      {{"-W", "-d"}, 1, none, {"error: could not parse -W \"-d\" IP address\n"}},
      {{"-W", "a\"b\\"}, 1, none, {"error: could not parse -W \"a\\\"b\\\\\" IP address\n"}},
      // A text with a colon is IPv6, in the standard form only.
      {{"-W", "1::2::3"}, 1, none, {"error: could not parse -W \"1::2::3\" IP address\n"}},
      {{"-W", "2001:db8::/64"}, 1, none, {"error: could not parse -W \"2001:db8::/64\" IP address\n"}},
      {{"-W", "fe80::1%lo"}, 1, none, {"error: could not parse -W \"fe80::1%lo\" IP address\n"}},
      {{"-W", ":"}, 1, none, {"error: could not parse -W \":\" IP address\n"}},
      {{"-W", "::1.2"}, 1, none, {"error: could not parse -W \"::1.2\" IP address\n"}},
      {{"-W", "1.1.1.1", "-W", "256.1.1.1"}, 1, none,
       {std::string(kWl) + "1.1.1.1\n", "error: could not parse -W \"256.1.1.1\" IP address\n"}},
      // -T: whole seconds from 1 to 4294967295, else a message and the usage.
      {{"-T", "0"}, 64, none,
       Cat({"error: -T takes a number of seconds from 1 to 4294967295, not \"0\"\n"}, usage)},
      {{"-T", "4294967296"}, 64, none,
       Cat({"error: -T takes a number of seconds from 1 to 4294967295, not \"4294967296\"\n"},
           usage)},
      {{"-T", "99999999999999999999999", "-h"}, 64, none,
       Cat({"error: -T takes a number of seconds from 1 to 4294967295, not "
            "\"99999999999999999999999\"\n"},
           usage)},
      {{"-T", "10s"}, 64, none,
       Cat({"error: -T takes a number of seconds from 1 to 4294967295, not \"10s\"\n"}, usage)},
      {{"-T", ""}, 64, none,
       Cat({"error: -T takes a number of seconds from 1 to 4294967295, not \"\"\n"}, usage)},
      {{"-T", "-5"}, 64, none,
       Cat({"error: -T takes a number of seconds from 1 to 4294967295, not \"-5\"\n"}, usage)},
      // -N: a prefix length from 1 to 128.
      {{"-N", "0"}, 64, none,
       Cat({"error: -N takes an IPv6 prefix length from 1 to 128, not \"0\"\n"}, usage)},
      {{"-N", "129"}, 64, none,
       Cat({"error: -N takes an IPv6 prefix length from 1 to 128, not \"129\"\n"}, usage)},
      {{"-N", "99999999999999999999"}, 64, none,
       Cat({"error: -N takes an IPv6 prefix length from 1 to 128, not \"99999999999999999999\"\n"},
           usage)},
      {{"-N", "/64"}, 64, none,
       Cat({"error: -N takes an IPv6 prefix length from 1 to 128, not \"/64\"\n"}, usage)},
      {{"-N", ""}, 64, none,
       Cat({"error: -N takes an IPv6 prefix length from 1 to 128, not \"\"\n"}, usage)},
      {{"-N"}, 64, none, Cat({"dropmoatd: option requires an argument -- N\n"}, usage)},
      // Good command lines get as far as the root check: status 2.
      {{"-N", "64"}, 2, none, Cat({kNeedRoot}, usage)},
      {{"-N", "128"}, 2, none, Cat({kNeedRoot}, usage)},
      {{"-B", "nftset", "-T", "4294967295"}, 2, none, Cat({kNeedRoot}, usage)},
      {{"-B", "no such", "-T", "1"}, 2, none, Cat({kNeedRoot}, usage)},
      {{}, 2, none, Cat({kNeedRoot}, usage)},
      {{"foo", "-x"}, 2, none, Cat({kNeedRoot}, usage)},
      {{"-d", "--", "-x"}, 2, none, Cat({kNeedRoot}, usage)},
      {{"-", "-x"}, 2, none, Cat({kNeedRoot}, usage)},
      {{"", "-x"}, 2, none, Cat({kNeedRoot}, usage)},
      {{"-M", "1777", "-L", "", "-P", "", "-G", "", "-S", "", "-C", ""}, 2, none,
       Cat({kNeedRoot}, usage)},
      {{"-W", "10.0.0.1", "-W", "10.0.0.1"}, 2, none,
       Cat({std::string(kWl) + "10.0.0.1\n", kNeedRoot}, usage)},
      {{"-W", "10.0.0.1", "-W", "167772161"}, 2, none,
       Cat({std::string(kWl) + "10.0.0.1\n", kNeedRoot}, usage)},
      {{"-W", "167772161", "-W1.2", "-W", "300"}, 2, none,
       Cat({std::string(kWl) + "167772161\n", std::string(kWl) + "1.2\n",
            std::string(kWl) + "300\n", kNeedRoot},
           usage)},
  };
  for (const Row& r : rows) {
    std::string line;
    for (const std::string& a : r.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    RunResult got = RunDaemon(r.args);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, r.err);
  }
}

TEST_F(Program, InvocationNameIsTheBaseName) {
  RunResult got = RunDaemon({"-q"}, "/some/where/my-daemon");
  EXPECT_EQ(got.status, 64);
  ASSERT_FALSE(got.err.empty());
  EXPECT_EQ(got.err[0], "my-daemon: illegal option -- q\n");
  got = RunDaemon({"-q"}, "plain");
  ASSERT_FALSE(got.err.empty());
  EXPECT_EQ(got.err[0], "plain: illegal option -- q\n");
}

TEST_F(Program, HelpMatchesTheGoldenFileByteForByte) {
  RunResult got = RunDaemon({"-h"});
  std::string all;
  for (const std::string& w : got.out) all += w;
  EXPECT_EQ(all, Golden("usage_linux.txt"));
  EXPECT_EQ(got.status, 0);
}

}  // namespace
