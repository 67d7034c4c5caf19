// The Sys* calls with the real raw call, on this Linux kernel, each held
// against the C library doing the same thing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sys/calls.h"
#include "sys/init.h"
#include "sys/vdso.h"

// A negative raw result becomes -1, as the C library reports a failed vfork, though errno is not
// set here; 0 and above pass unchanged.
extern "C" long SysVforkFailed(long raw);
extern "C" long SysVforkFailed(long raw) { return raw < 0 ? -1 : raw; }

namespace {

class SysLinux : public testing::Test {
 protected:
  // Run before each test, since ClockThroughTheVdso ends with SysInit given no block, and the
  // tests after it would otherwise inherit that state.
  void SetUp() override {
    // The block's vector with the vDSO, as the kernel hands it over.
    block_ = {0, 0, 0, 33, static_cast<long>(getauxval(AT_SYSINFO_EHDR)), 0, 0};
    // The vector reads as argc 0, the null that ends argv, the null that ends the environment,
    // then the pair of 33 (AT_SYSINFO_EHDR) and the address, and the 0, 0 pair that ends the list.
    SysInit(SysHost::kLinux, block_.data());
  }
  std::vector<long> block_;
};

TEST_F(SysLinux, FilesAgainstTheCLibrary) {
  char dir[] = "/tmp/sys_linux_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/f";
  long fd = SysOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SysOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640), -EEXIST);
  EXPECT_EQ(SysWrite(static_cast<int>(fd), "hello", 5), 5);
  // Writes at offset 0 without moving the file position, so the size stays 5 and the text becomes
  // Jello.
  EXPECT_EQ(SysPwrite(static_cast<int>(fd), "J", 1, 0), 1);
  struct stat mine, theirs;
  ASSERT_EQ(SysFstat(static_cast<int>(fd), &mine), 0);
  ASSERT_EQ(fstat(static_cast<int>(fd), &theirs), 0);
  // Compares every byte, padding included, so nothing may touch the file between the two calls.
  EXPECT_EQ(memcmp(&mine, &theirs, sizeof mine), 0);
  ASSERT_EQ(SysStat(path.c_str(), &mine), 0);
  EXPECT_EQ(mine.st_size, 5);
  // umask returns the mask the file was created under while setting another. Had it been 077, the
  // expected mode would be 0640 & ~077 = 0600.
  EXPECT_EQ(mine.st_mode & 0777, 0640u & ~static_cast<unsigned>(umask(022)));
  umask(022);
  EXPECT_EQ(SysFcntl(static_cast<int>(fd), F_GETFD, 0), FD_CLOEXEC);
  EXPECT_EQ(SysClose(static_cast<int>(fd)), 0);
  EXPECT_EQ(SysClose(static_cast<int>(fd)), -EBADF);
  fd = SysOpenat(AT_FDCWD, path.c_str(), O_RDONLY, 0);
  char buf[8] = {};
  EXPECT_EQ(SysPread(static_cast<int>(fd), buf, sizeof buf, 0), 5);
  EXPECT_STREQ(buf, "Jello");
  EXPECT_EQ(SysLseek(static_cast<int>(fd), 0, SEEK_END), 5);
  SysClose(static_cast<int>(fd));
  std::string moved = std::string(dir) + "/g";
  EXPECT_EQ(SysRename(path.c_str(), moved.c_str()), 0);
  EXPECT_EQ(SysAccess(path.c_str(), F_OK), -ENOENT);
  EXPECT_EQ(SysUnlinkat(AT_FDCWD, moved.c_str(), 0), 0);
  EXPECT_EQ(SysUnlinkat(AT_FDCWD, dir, AT_REMOVEDIR), 0);
}

TEST_F(SysLinux, ClockThroughTheVdso) {
  ASSERT_NE(g_sys_vdso_clock_gettime, nullptr);
  for (clockid_t clock : {CLOCK_REALTIME, CLOCK_MONOTONIC}) {
    struct timespec before, mine, after;
    clock_gettime(clock, &before);
    ASSERT_EQ(SysClockGettime(clock, &mine), 0);
    clock_gettime(clock, &after);
    // Both sides are folded into nanoseconds so that a second turning over between the readings
    // does not upset the order.
    EXPECT_GE(mine.tv_sec * 1000000000L + mine.tv_nsec, before.tv_sec * 1000000000L + before.tv_nsec);
    EXPECT_LE(mine.tv_sec * 1000000000L + mine.tv_nsec, after.tv_sec * 1000000000L + after.tv_nsec);
  }
  struct timespec ts;
  EXPECT_EQ(SysClockGettime(12345, &ts), -EINVAL);
  // Without the vDSO, the system call.
  SysInit(SysHost::kLinux, nullptr);
  EXPECT_EQ(SysClockGettime(CLOCK_MONOTONIC, &ts), 0);
  EXPECT_EQ(SysClockGettime(12345, &ts), -EINVAL);
}

int g_caught;
void Caught(int sig) { g_caught = sig; }

// The handler runs and returns through our restorer: the process goes on.
TEST_F(SysLinux, SignalsAndTheRestorer) {
  struct sigaction sa = {}, old;
  sa.sa_handler = Caught;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ASSERT_EQ(SysSigaction(SIGUSR2, &sa, &old), 0);
  g_caught = 0;
  ASSERT_EQ(SysKill(static_cast<pid_t>(SysGetpid()), SIGUSR2), 0);
  // No wait is needed: a single-threaded process that sends itself an unblocked signal has it
  // delivered before kill returns.
  EXPECT_EQ(g_caught, SIGUSR2);
  struct sigaction now;
  ASSERT_EQ(sigaction(SIGUSR2, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, Caught);
  // Blocked, it waits; unblocked, it comes.
  sigset_t set, was;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  ASSERT_EQ(SysSigprocmask(SIG_BLOCK, &set, &was), 0);
  g_caught = 0;
  SysKill(static_cast<pid_t>(SysGetpid()), SIGUSR2);
  EXPECT_EQ(g_caught, 0);
  ASSERT_EQ(SysSigprocmask(SIG_SETMASK, &was, nullptr), 0);
  EXPECT_EQ(g_caught, SIGUSR2);
  SysSigaction(SIGUSR2, &old, nullptr);
}

TEST_F(SysLinux, ForkVforkAndWait) {
  long pid = SysFork();
  ASSERT_GE(pid, 0);
  // The child leaves at once; falling through would run the remaining tests a second time in the
  // copy.
  if (pid == 0) SysExit(7);
  int status = 0;
  ASSERT_EQ(SysWait4(static_cast<pid_t>(pid), &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  pid = vfork();
  // The vfork child borrows the parent's memory and stack while the parent is held, so it must do
  // nothing but exit.
  if (pid == 0) SysExit(9);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(SysWait4(static_cast<pid_t>(pid), &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 9);
  // Both children are reaped, so there is nothing left to wait for; WNOHANG keeps a stray child
  // from hanging the test.
  EXPECT_EQ(SysWait4(-1, &status, WNOHANG), -ECHILD);
}

TEST_F(SysLinux, PipesAndPolls) {
  int fds[2];
  ASSERT_EQ(SysPipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  char b;
  // O_NONBLOCK turns the empty pipe into -EAGAIN; otherwise this read would hang.
  EXPECT_EQ(SysRead(fds[0], &b, 1), -EAGAIN);
  struct pollfd p = {fds[0], POLLIN, 0};
  struct timespec wait = {0, 1000000};
  // Waits 1 ms in vain. The kernel's ppoll writes the time left into the timeout it is given, so
  // the layer has to keep that away from the caller's struct.
  EXPECT_EQ(SysPpoll(&p, 1, &wait, nullptr), 0);
  EXPECT_EQ(wait.tv_nsec, 1000000);  // the caller's timeout is left alone
  SysWrite(fds[1], "x", 1);
  EXPECT_EQ(SysPoll(&p, 1, 0), 1);
  EXPECT_EQ(p.revents, POLLIN);
  SysClose(fds[0]);
  SysClose(fds[1]);
}

// A datagram with the sender's credentials, as the ban socket gets them.
TEST_F(SysLinux, DatagramsWithCredentials) {
  long rx = SysSocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  long tx = SysSocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The first byte of sun_path stays 0, which makes the name abstract: no file is left behind, and
  // the pid keeps parallel runs apart.
  snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "sys_linux_%d", getpid());
  // An abstract name is exactly as long as the length says. With pid 123 that is 2 + 1 + 13 = 16;
  // passing sizeof addr would make the trailing zeros part of the name.
  socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 +
                                         strlen(addr.sun_path + 1));
  ASSERT_EQ(SysBind(static_cast<int>(rx), reinterpret_cast<sockaddr*>(&addr), len), 0);
  int on = 1;
  // Has to be on before the send, because the kernel attaches the sender's ids as the datagram is
  // queued.
  ASSERT_EQ(SysSetsockopt(static_cast<int>(rx), SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
  ASSERT_EQ(SysSendto(static_cast<int>(tx), "ban", 3, 0, reinterpret_cast<sockaddr*>(&addr), len), 3);
  char data[8];
  struct iovec iov = {data, sizeof data};
  alignas(8) char control[CMSG_SPACE(sizeof(struct ucred))];
  struct msghdr m = {};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ASSERT_EQ(SysRecvmsg(static_cast<int>(rx), &m, 0), 3);
  struct cmsghdr* h = CMSG_FIRSTHDR(&m);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->cmsg_type, SCM_CREDENTIALS);
  struct ucred u;
  memcpy(&u, CMSG_DATA(h), sizeof u);
  EXPECT_EQ(u.pid, getpid());
  EXPECT_EQ(u.uid, getuid());
  struct sockaddr_un got = {};
  socklen_t gotlen = sizeof got;
  ASSERT_EQ(SysGetsockname(static_cast<int>(rx), reinterpret_cast<sockaddr*>(&got), &gotlen), 0);
  EXPECT_EQ(gotlen, len);
  EXPECT_EQ(SysRecvfrom(static_cast<int>(rx), data, sizeof data, MSG_DONTWAIT, nullptr, nullptr), -EAGAIN);
  SysClose(static_cast<int>(rx));
  SysClose(static_cast<int>(tx));
}

TEST_F(SysLinux, MemoryAndNames) {
  long p = SysMmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_GT(p, 0);
  reinterpret_cast<char*>(p)[8191] = 1;
  EXPECT_EQ(SysMunmap(reinterpret_cast<void*>(p), 8192), 0);
  // A failure comes back as -errno, not as the C library's MAP_FAILED.
  EXPECT_EQ(SysMmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, 12345, 0), -EBADF);
  struct utsname mine, theirs;
  ASSERT_EQ(SysUname(&mine), 0);
  ASSERT_EQ(uname(&theirs), 0);
  EXPECT_STREQ(mine.sysname, theirs.sysname);
  EXPECT_STREQ(mine.release, theirs.release);
  EXPECT_EQ(SysGetpid(), getpid());
  EXPECT_EQ(SysGeteuid(), static_cast<long>(geteuid()));
  EXPECT_EQ(SysSyscall(39, 0, 0, 0, 0, 0, 0), getpid());  // getpid by number
  struct timespec rel = {0, 1000};
  EXPECT_EQ(SysClockNanosleep(CLOCK_MONOTONIC, 0, &rel, nullptr), 0);
  EXPECT_EQ(SysNanosleep(&rel, nullptr), 0);
}

}  // namespace
