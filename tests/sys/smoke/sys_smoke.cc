// sys_smoke: a freestanding program of the system layer alone (its own
// entry, no C library), making the daemon's kinds of calls through the
// Sys* functions in the contract's terms. Run on Linux and, unmarked, as a
// FreeBSD and a NetBSD program under the BSD test kernel
// (smoke_check.sh): the same checks must pass on each, so the numbers,
// flags and structure conversions meet a kernel, not only the fake.
//
//   sys_smoke DIR     prints "host NAME", then "ok NAME" or "FAIL NAME: why"
//                     per check; the exit status is the number of failures
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>

#include "sys/calls.h"
#include "sys/detect.h"
#include "sys/init.h"

// Runs the system layer against a live kernel without a C library. The entry code hands the
// starting registers and stack to SmokeMain, which detects the host, sets up the layer and then
// runs the groups of checks one after another in the directory given. Each group makes real calls
// and passes the results to Check, which prints a line and counts failures for the exit status.
// Even printing goes through SysWrite, so nothing can be reported before SysInit. The groups
// remove the names they create, so a directory can be used again.
__asm__(
    ".text\n"
    ".globl _start\n"
    "_start:\n"
    "  movq %rdi, %rsi\n"  // rdi at entry: FreeBSD's argument block
    "  movq %rcx, %rdi\n"  // rcx at entry: a loader's host code
    "  movq %rsp, %rdx\n"
    "  andq $-16, %rsp\n"
    "  call SmokeMain\n"
    "  hlt\n");

extern "C" {
// Compilers may call memcpy and memset for structure copies and for = {} even in freestanding
// code, so the program has to supply them, with C linkage. This memcpy copies forward and is not
// meant for overlapping ranges.
void* memcpy(void* to, const void* from, size_t n);
void* memset(void* to, int c, size_t n);
void* memcpy(void* to, const void* from, size_t n) {
  char* d = static_cast<char*>(to);
  const char* s = static_cast<const char*>(from);
  while (n--) *d++ = *s++;
  return to;
}
void* memset(void* to, int c, size_t n) {
  char* d = static_cast<char*>(to);
  while (n--) *d++ = static_cast<char>(c);
  return to;
}
// vfork's error road (sys/posix.cc has the daemon's).
long SysVforkFailed(long raw);
// Hands the raw result back unchanged, as this program has no errno to set.
long SysVforkFailed(long raw) { return raw; }
pid_t vfork();
// The entry code puts its arguments in the order of the calling convention: it saves rdi into rsi
// before rcx overwrites rdi, and takes the stack pointer before aligning it, since aligning can
// lose the address of the argument count. It must not return, because only a hlt follows the call.
[[noreturn]] void SmokeMain(long rcx, long rdi, const long* sp);
}

namespace {

// Raised in Check alone. An exit status keeps just 8 bits, so the number of checks has to stay
// below 256 for it to be a true count.
int g_failures;

size_t Len(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Unbuffered, so nothing needs flushing before SysExit, and a fork cannot print pending text
// twice.
void Say(const char* s) { SysWrite(1, s, Len(s)); }

// Writes the digits from the end of the buffer backwards: -35 stores 5, then 3, then the sign.
// Negating as unsigned keeps the smallest long well defined, and its 20 characters and the
// terminator fit in 24 bytes. The do loop makes zero print as 0.
void SayNumber(long v) {
  char b[24];
  int i = 23;
  b[i] = 0;
  bool neg = v < 0;
  unsigned long u = neg ? -static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  do b[--i] = static_cast<char>('0' + u % 10); while (u /= 10);
  if (neg) b[--i] = '-';
  Say(b + i);
}

// One check: ok, or FAIL with what was got against what was wanted.
void Check(const char* name, long got, long want) {
  // Calls give their error as a negative errno, so a refusal is checked like any other result: the
  // second exclusive open passes when got and want are both -EEXIST.
  if (got == want) {
    Say("ok "), Say(name), Say("\n");
    return;
  }
  ++g_failures;
  Say("FAIL "), Say(name), Say(": got "), SayNumber(got), Say(", want "), SayNumber(want);
  Say("\n");
}

// Stops at the first difference or at the end of a, so equal strings end with both at the
// terminator. For "ab" and "abc" it compares 0 with 'c' and says no.
bool Same(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// dir + "/" + name into out.
const char* Path(char* out, const char* dir, const char* name) {
  // The directory is cut at 200 characters and the whole at 250, so the terminator lands at index
  // 250 at most, inside the callers' 256 bytes. A longer directory is cut without notice.
  size_t n = 0;
  for (const char* s = dir; *s && n < 200; ++s) out[n++] = *s;
  out[n++] = '/';
  for (const char* s = name; *s && n < 250; ++s) out[n++] = *s;
  out[n] = 0;
  return out;
}

void Files(const char* dir) {
  char path[256], moved[256];
  Path(path, dir, "f");
  Path(moved, dir, "g");
  // With no umask the modes asked for come out exactly, which the check for 0640 below depends on.
  SysUmask(0);
  // O_EXCL makes a file left over from an earlier run show up as a failure here, and makes the
  // second open fail because of the first.
  long fd = SysOpen(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  Check("open creates", fd >= 0, 1);
  Check("open exclusive", SysOpen(path, O_WRONLY | O_CREAT | O_EXCL, 0640), -EEXIST);
  Check("write", SysWrite(static_cast<int>(fd), "hello", 5), 5);
  struct stat st;
  Check("fstat", SysFstat(static_cast<int>(fd), &st), 0);
  Check("fstat size", st.st_size, 5);
  Check("fstat mode", st.st_mode, S_IFREG | 0640);
  Check("fcntl F_GETFD", SysFcntl(static_cast<int>(fd), F_GETFD, 0), FD_CLOEXEC);
  Check("fcntl F_GETFL", SysFcntl(static_cast<int>(fd), F_GETFL, 0) & O_ACCMODE, O_WRONLY);
  Check("fcntl F_SETFL", SysFcntl(static_cast<int>(fd), F_SETFL, O_APPEND | O_NONBLOCK), 0);
  Check("fcntl F_GETFL again", SysFcntl(static_cast<int>(fd), F_GETFL, 0) & (O_APPEND | O_NONBLOCK),
        O_APPEND | O_NONBLOCK);
  Check("close", SysClose(static_cast<int>(fd)), 0);
  // Nothing opens a descriptor between the two closes, so the number is still free and must give
  // -EBADF.
  Check("close twice", SysClose(static_cast<int>(fd)), -EBADF);
  Check("stat", SysStat(path, &st), 0);
  Check("stat size", st.st_size, 5);
  // The second name does not exist until the renameat below, so it serves as the missing file
  // until then.
  Check("stat missing", SysStat(moved, &st), -ENOENT);
  fd = SysOpenat(AT_FDCWD, path, O_RDONLY, 0);
  char buf[8] = {};
  // Four bytes from offset 1 of "hello" are "ello", hence 'e' first and 'o' last.
  Check("pread", SysPread(static_cast<int>(fd), buf, 4, 1), 4);
  Check("pread bytes", buf[0] == 'e' && buf[3] == 'o', 1);
  Check("lseek", SysLseek(static_cast<int>(fd), 0, SEEK_END), 5);
  long map = SysMmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, static_cast<int>(fd), 0);
  // Errors are negative, so the test for map > 0 must come before the read through the pointer.
  Check("mmap of the file", map > 0 && reinterpret_cast<char*>(map)[4] == 'o', 1);
  Check("munmap", SysMunmap(reinterpret_cast<void*>(map), 4096), 0);
  SysClose(static_cast<int>(fd));
  Check("open missing", SysOpen(moved, O_RDONLY, 0), -ENOENT);
  Check("renameat", SysRenameat(AT_FDCWD, path, AT_FDCWD, moved), 0);
  Check("access", SysAccess(moved, R_OK), 0);
  Check("ftruncate", SysFtruncate(static_cast<int>(SysOpen(moved, O_WRONLY, 0)), 2), 0);
  Check("stat after ftruncate", SysStat(moved, &st) == 0 && st.st_size == 2, 1);
  Check("unlinkat", SysUnlinkat(AT_FDCWD, moved, 0), 0);
  Path(path, dir, "d");
  Check("mkdir", SysMkdir(path, 0750), 0);
  Check("fstatat of the directory", SysFstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode), 1);
  Check("unlinkat a directory", SysUnlinkat(AT_FDCWD, path, AT_REMOVEDIR), 0);
  long anon = SysMmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  Check("mmap anonymous", anon > 0, 1);
  // Touches the last byte of the second page. If the length or protection had been converted
  // wrongly, the program would fault here.
  if (anon > 0) reinterpret_cast<char*>(anon)[8191] = 1;
  SysMunmap(reinterpret_cast<void*>(anon), 8192);
}

void Locks(const char* dir) {
  char path[256];
  Path(path, dir, "lock");
  int fd = static_cast<int>(SysOpen(path, O_RDWR | O_CREAT, 0600));
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  Check("F_SETLK", SysFcntl(fd, F_SETLK, reinterpret_cast<unsigned long>(&fl)), 0);
  // Taken before the fork, so the child can compare it with the lock owner the kernel names.
  long parent = SysGetpid();
  // Record locks belong to a process and never conflict with its own, so only another process can
  // see this one. The child's exit code names the step that failed; since the parent checks the
  // raw status, a code of 2 shows as 512.
  long pid = SysFork();
  if (pid == 0) {
    struct flock q = {};
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    // F_GETLK overwrites q with the lock that stands in the way, or sets its type to F_UNLCK if
    // there is none. That is why type and owner are read back from the same structure.
    if (SysFcntl(fd, F_GETLK, reinterpret_cast<unsigned long>(&q)) != 0) SysExit(1);
    if (q.l_type != F_WRLCK) SysExit(2);
    if (q.l_pid != parent) SysExit(3);
    // POSIX allows either error for a lock held elsewhere, so both are accepted.
    if (SysFcntl(fd, F_SETLK, reinterpret_cast<unsigned long>(&q)) != -EAGAIN &&
        SysFcntl(fd, F_SETLK, reinterpret_cast<unsigned long>(&q)) != -EACCES) {
      SysExit(4);
    }
    SysExit(0);
  }
  // Starts at -1 so that a wait that fills in nothing fails the check for 0.
  int status = -1;
  Check("fork", pid > 0, 1);
  Check("wait4", SysWait4(static_cast<pid_t>(pid), &status, 0), pid);
  Check("F_GETLK in the child", status, 0);
  fl.l_type = F_UNLCK;
  Check("F_SETLK unlock", SysFcntl(fd, F_SETLK, reinterpret_cast<unsigned long>(&fl)), 0);
  SysClose(fd);
  SysUnlink(path);
}

// Volatile because the handlers change these behind the compiler's back; otherwise a check could
// use a value loaded before the signal came.
volatile int g_sig;
volatile int g_sig_pid;
void OnSignal(int sig) { g_sig = sig; }
void OnInfo(int sig, siginfo_t* si, void*) {
  g_sig = sig;
  g_sig_pid = si->si_pid;
}

void Signals() {
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  Check("sigaction", SysSigaction(SIGUSR1, &sa, nullptr), 0);
  struct sigaction old = {};
  Check("sigaction asked", SysSigaction(SIGUSR1, nullptr, &old), 0);
  // The caller must get its own handler back, even on hosts where the kernel holds the layer's
  // dispatcher in its place.
  Check("sigaction's old handler", old.sa_handler == OnSignal, 1);
  // An unblocked signal that a single-threaded process sends itself is delivered before kill
  // returns, so g_sig can be checked at once.
  Check("kill", SysKill(static_cast<pid_t>(SysGetpid()), SIGUSR1), 0);
  Check("the handler's number", g_sig, SIGUSR1);
  sa = {};
  sa.sa_sigaction = OnInfo;
  sa.sa_flags = SA_SIGINFO;
  // Installed before the fork, or a child that exits quickly could be missed. OnInfo reads si_pid,
  // so the conversion of the host's siginfo is exercised too.
  SysSigaction(SIGCHLD, &sa, nullptr);
  g_sig = 0;
  long pid = SysFork();
  if (pid == 0) SysExit(0);
  int status;
  SysWait4(static_cast<pid_t>(pid), &status, 0);
  Check("SIGCHLD", g_sig, SIGCHLD);
  Check("SIGCHLD's sender", g_sig_pid, pid);
  // Back to the default, so that the children forked further down do not run OnInfo when they
  // exit.
  sa = {};
  sa.sa_handler = SIG_DFL;
  SysSigaction(SIGCHLD, &sa, nullptr);
  sigset_t set, was;
  __builtin_memset(&set, 0, sizeof set);
  // There is no sigaddset here, so the bit is set by hand: SIGUSR1 is 10, which gives bit 9,
  // 0x200.
  set.__val[0] = 1ul << (SIGUSR1 - 1);
  Check("sigprocmask block", SysSigprocmask(SIG_BLOCK, &set, &was), 0);
  g_sig = 0;
  SysKill(static_cast<pid_t>(SysGetpid()), SIGUSR1);
  Check("blocked, it waits", g_sig, 0);
  sigset_t now;
  // With a null set the mask is only read and the first argument has no effect.
  SysSigprocmask(SIG_BLOCK, nullptr, &now);
  Check("the mask holds it", (now.__val[0] >> (SIGUSR1 - 1)) & 1, 1);
  // Lifting the block lets the pending signal in before the call returns, which the next check
  // relies on.
  Check("sigprocmask restore", SysSigprocmask(SIG_SETMASK, &was, nullptr), 0);
  Check("unblocked, it comes", g_sig, SIGUSR1);
  // A child killed by SIGUSR2: the status names the contract's number.
  pid = SysFork();
  if (pid == 0) {
    // SIGUSR2 still has its default action, so the child dies here and reaches SysExit only if the
    // kill failed.
    SysKill(static_cast<pid_t>(SysGetpid()), SIGUSR2);
    SysExit(0);
  }
  SysWait4(static_cast<pid_t>(pid), &status, 0);
  // A child that was not killed yields zero or a negative number, which cannot be mistaken for a
  // signal.
  Check("killed by SIGUSR2", WIFSIGNALED(status) ? WTERMSIG(status) : -status, SIGUSR2);
  pid = vfork();
  // A vfork child borrows the parent's memory and stack, so it does nothing but exit. The -1000
  // below keeps a wrong status apart from the exit codes 0 to 255.
  if (pid == 0) SysExit(5);
  SysWait4(static_cast<pid_t>(pid), &status, 0);
  Check("vfork", WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status, 5);
  Check("vfork pid", pid > 0, 1);
}

void PipesAndTime() {
  int fds[2];
  Check("pipe2", SysPipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  char b = 0;
  // The pipe is empty but its write end is open, so only O_NONBLOCK turns a wait into -EAGAIN.
  Check("read of an empty pipe", SysRead(fds[0], &b, 1), -EAGAIN);
  struct pollfd p = {fds[0], POLLIN, 0};
  struct timespec wait = {0, 2000000};
  sigset_t mask;
  __builtin_memset(&mask, 0, sizeof mask);
  // Nothing has been written yet, so the 2 ms timeout must run out. The empty mask blocks no
  // signals during the wait.
  Check("ppoll times out", SysPpoll(&p, 1, &wait, &mask), 0);
  SysWrite(fds[1], "x", 1);
  Check("poll", SysPoll(&p, 1, 1000), 1);
  Check("poll's event", p.revents, POLLIN);
  Check("read", SysRead(fds[0], &b, 1) == 1 && b == 'x', 1);
  Check("dup2", SysDup2(fds[1], 20), 20);
  SysClose(fds[0]), SysClose(fds[1]), SysClose(20);
  struct timespec a, c;
  Check("clock_gettime realtime", SysClockGettime(CLOCK_REALTIME, &a) == 0 && a.tv_sec > 1600000000, 1);
  Check("clock_gettime monotonic", SysClockGettime(CLOCK_MONOTONIC, &a), 0);
  struct timespec ms = {0, 1000000};
  Check("nanosleep", SysNanosleep(&ms, nullptr), 0);
  SysClockGettime(CLOCK_MONOTONIC, &c);
  // a was read before the 1 ms sleep and c after it. The seconds are scaled to nanoseconds first,
  // so the difference is right even when tv_nsec has wrapped.
  Check("time went on", (c.tv_sec - a.tv_sec) * 1000000000 + c.tv_nsec - a.tv_nsec >= 1000000, 1);
  SysClockGettime(CLOCK_REALTIME, &a);
  a.tv_nsec += 1000000;
  // Carries into the seconds: 999500000 + 1000000 becomes one second more and 500000. Without it
  // the deadline could be refused as out of range.
  if (a.tv_nsec >= 1000000000) a.tv_nsec -= 1000000000, ++a.tv_sec;
  Check("clock_nanosleep to a deadline", SysClockNanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &a, nullptr), 0);
  // tv_nsec must be below 1000000000.
  struct timespec bad = {0, 2000000000};
  Check("clock_nanosleep refuses", SysClockNanosleep(CLOCK_REALTIME, 0, &bad, nullptr), -EINVAL);
}

void Sockets(const char* dir, const char* want_host) {
  char path[256];
  Path(path, dir, "s");
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // Stops one byte short of the end, so the zeroed array keeps its terminator.
  for (size_t i = 0; path[i] && i < sizeof addr.sun_path - 1; ++i) addr.sun_path[i] = path[i];
  // Two bytes of family, the path and its terminator: "/tmp/s" gives 2 + 6 + 1 = 9.
  socklen_t len = static_cast<socklen_t>(2 + Len(path) + 1);
  int rx = static_cast<int>(SysSocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  int tx = static_cast<int>(SysSocket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0));
  Check("socket", rx >= 0 && tx >= 0, 1);
  Check("bind", SysBind(rx, reinterpret_cast<sockaddr*>(&addr), len), 0);
  int on = 1;
  bool creds = !Same(want_host, "OpenBSD") && !Same(want_host, "macOS");
  // Set before the datagram is sent, because credentials are attached at sending and not at
  // receipt.
  Check("SO_PASSCRED", SysSetsockopt(rx, SOL_SOCKET, SO_PASSCRED, &on, sizeof on), creds ? 0 : -ENOPROTOOPT);
  int size = 65536;
  Check("SO_RCVBUF", SysSetsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
  Check("sendto", SysSendto(tx, "ban", 3, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), len), 3);
  char data[8];
  struct iovec iov = {data, sizeof data};
  alignas(8) char control[128];
  struct sockaddr_un from = {};
  struct msghdr m = {};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  Check("recvmsg", SysRecvmsg(rx, &m, 0), 3);
  bool got = false;
  for (struct cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_CREDENTIALS) continue;
    struct ucred u;
    // Copied out because the control data need not be aligned for the structure. The layout read
    // is Linux's on whichever host runs.
    __builtin_memcpy(&u, CMSG_DATA(h), sizeof u);
    got = true;
    Check("the sender's uid", u.uid, SysGeteuid());
    // FreeBSD's LOCAL_CREDS gives no pid.
    Check("the sender's pid", u.pid, Same(want_host, "FreeBSD") ? 0 : SysGetpid());
  }
  // Fails if the loop above found no credentials where they are due, and also if they came where
  // the option was refused.
  Check("credentials came", got, creds);
  struct sockaddr_un name = {};
  socklen_t namelen = sizeof name;
  Check("getsockname", SysGetsockname(rx, reinterpret_cast<sockaddr*>(&name), &namelen), 0);
  Check("getsockname's family", name.sun_family, AF_UNIX);
  Check("getsockname's path", Same(name.sun_path, path), 1);
  // The one datagram has been taken, and rx is a blocking socket, so without MSG_DONTWAIT this
  // would hang.
  Check("recvfrom of nothing", SysRecvfrom(rx, data, sizeof data, MSG_DONTWAIT, nullptr, nullptr), -EAGAIN);
  SysClose(rx), SysClose(tx);
  SysUnlink(path);
  int inet = static_cast<int>(SysSocket(AF_INET, SOCK_DGRAM, 0));
  alignas(8) char records[4096];
  struct ifconf ifc = {};
  // Goes in as the room available and comes back as the bytes filled, hence the check for more
  // than zero.
  ifc.ifc_len = sizeof records;
  ifc.ifc_buf = records;
  Check("SIOCGIFCONF", SysIoctl(inet, SIOCGIFCONF, &ifc), 0);
  Check("SIOCGIFCONF's records", ifc.ifc_len > 0, 1);
  SysClose(inet);
}

}  // namespace

void SmokeMain(long rcx, long rdi, const long* sp) {
  SysHost host = DetectHost(rcx, rdi, sp);
  const long* block = SysArgumentBlock(rcx, rdi, sp);
  // Must come before the first Say, since printing is itself a system call that needs the host to
  // be known.
  SysInit(host, block);
  Say("host "), Say(HostName(host)), Say("\n");
  // block[0] is the argument count and the pointers follow, so block[2] is the first real
  // argument.
  if (block[0] < 2) {
    Say("usage: sys_smoke DIR\n");
    SysExit(2);
  }
  const char* dir = reinterpret_cast<const char*>(block[2]);
  struct utsname u;
  Check("uname", SysUname(&u), 0);
  Check("uname's system", Same(u.sysname, HostName(host)), 1);
  Files(dir);
  Locks(dir);
  Signals();
  PipesAndTime();
  Sockets(dir, HostName(host));
  SysExit(g_failures);
}
