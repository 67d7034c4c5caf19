/*
 * Checks the daemon's usage output at three levels: the text constants against golden files, the
 * choice of notes by system name, and the writes and exit status of ShowUsage itself. That call
 * ends its process, so it runs in a forked child that writes to one end of a socket pair while the
 * parent collects from the other. The host is forced inside the child, so the parent's own setting
 * stays as it was.
 */
#include "daemon/usage.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_for_test.h"

namespace {

std::string Golden(const char* name) {
  std::ifstream in(std::string(DAEMON_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Usage, TextAndNotesMatchTheGoldenFiles) {
  EXPECT_EQ(std::string(kUsageText) + kLinuxNotes, Golden("usage_linux.txt"));
  EXPECT_EQ(std::string(kBsdNotes), Golden("notes_bsd.txt"));
}

TEST(HostNotes, ChosenBySystemName) {
  EXPECT_EQ(HostNotes("Linux"), kLinuxNotes);
  for (const char* bsd : {"Darwin", "FreeBSD", "OpenBSD", "NetBSD"}) {
    EXPECT_EQ(HostNotes(bsd), kBsdNotes) << bsd;
  }
  for (const char* other : {"", "linux", "SunOS", "DragonFly", "CYGWIN_NT-10.0", "Windows"}) {
    EXPECT_STREQ(HostNotes(other), "") << other;
  }
}

// What ShowUsage writes, one element per write, and its exit status, run
// in a child with HOST forced.
std::vector<std::string> UsageOn(SysHost host, int* status) {
  int sv[2];
  // SOCK_SEQPACKET keeps each write a separate record, so the test can tell how many there were; a
  // stream could merge them.
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    SetHostForTest(host);
    ShowUsage(sv[1], 3);
  }
  // The parent must drop its copy of the child's end, or recv would wait on after the child has
  // exited.
  close(sv[1]);
  std::vector<std::string> writes;
  static char buf[1 << 16];
  ssize_t n;
  while ((n = recv(sv[0], buf, sizeof buf, 0)) > 0) writes.emplace_back(buf, n);
  close(sv[0]);
  waitpid(pid, status, 0);
  return writes;
}

TEST(ShowUsage, WritesTheNotesOfTheHostItRunsOn) {
  const struct {
    SysHost host;
    const char* notes;
  } rows[] = {
      {SysHost::kLinux, kLinuxNotes},   {SysHost::kFreebsd, kBsdNotes},
      {SysHost::kNetbsd, kBsdNotes},    {SysHost::kOpenbsd, kBsdNotes},
      {SysHost::kMacos, kBsdNotes},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(HostName(r.host));
    EXPECT_EQ(HostNotes(r.host), r.notes);
    int status = 0;
    std::vector<std::string> writes = UsageOn(r.host, &status);
    EXPECT_EQ(writes, (std::vector<std::string>{kUsageText, r.notes}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  }
}

}  // namespace
