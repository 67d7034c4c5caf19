// Processes and memory. fork's child is told by rdx on the BSDs and macOS
// (rax holds a pid in both processes there); wait statuses and kill take
// signal numbers; mmap's MAP_ANON differs, NetBSD's mmap takes its offset
// as a seventh argument, and uname is sysctl's on every BSD.
#include <errno.h>
#include <sys/mman.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/convert.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

// sysctl(CTL_KERN or CTL_HW, which) as text into out (size bytes,
// terminated); false when the host does not answer.
bool SysctlText(int top, int which, char* out, size_t size) {
  int mib[2] = {top, which};
  size_t len = size - 1;
  long rc = SysCall(kSysSysctl, L(mib), 2, L(out), L(&len), 0, 0);
  if (rc < 0 || len >= size) return false;
  out[len] = '\0';
  return true;
}

void CopyText(char* to, size_t size, const char* from) {
  size_t i = 0;
  for (; i + 1 < size && from[i]; ++i) to[i] = from[i];
  to[i] = '\0';
}

}  // namespace

void SysExit(int status) {
  SysCall(kSysExit, status);
  __builtin_trap();
}

long SysFork() {
  long second = 0;
  long rc = SysCallPair(kSysFork, 0, 0, 0, &second);
  if (rc < 0 || OnLinux()) return rc;
  return second ? 0 : rc;
}

long SysExecve(const char* path, char* const argv[], char* const envp[]) {
  return SysCall(kSysExecve, L(path), L(argv), L(envp));
}

// WNOHANG 1 and WUNTRACED 2 are the same bits everywhere; WCONTINUED is
// Linux's 8, and the daemon does not ask for it.
long SysWait4(pid_t pid, int* status, int options) {
  if (OnLinux()) return SysCall(kSysWait4, pid, L(status), options, 0);
  if (options & ~3) return -EINVAL;
  int host = 0;
  long rc = SysCall(kSysWait4, pid, L(&host), options, 0);
  if (rc > 0 && status) *status = WaitStatusToContract(HostTable(), host);
  return rc;
}

// macOS's kill takes a third argument, 1 for the POSIX behaviour.
long SysKill(pid_t pid, int sig) {
  if (OnLinux()) return SysCall(kSysKill, pid, sig);
  const SysTable& t = HostTable();
  int host = sig ? SignalToHost(t, sig) : 0;
  if (sig && !host) return -EINVAL;
  return SysCall(kSysKill, pid, host, 1);
}

long SysGetpid() { return SysCall(kSysGetpid); }
long SysGeteuid() { return SysCall(kSysGeteuid); }
long SysSetsid() { return SysCall(kSysSetsid); }

long SysMmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
  long host = flags;
  if (!OnLinux()) {
    long unknown = 0;
    host = BitsToHost(HostTable().map_flags, flags, &unknown);
    if (unknown) return -EINVAL;
  }
  // The offset also in the seventh place, where NetBSD reads it; the
  // others ignore it there.
  return SysCall(kSysMmap, L(addr), static_cast<long>(len), prot, host, fd, offset, offset);
}

long SysMunmap(void* addr, size_t len) {
  return SysCall(kSysMunmap, L(addr), static_cast<long>(len));
}

// The BSDs and macOS answer uname from sysctl: kern.ostype, kern.hostname,
// kern.osrelease, kern.version and hw.machine (CTL_KERN 1: KERN_OSTYPE 1,
// KERN_OSRELEASE 2, KERN_VERSION 4, KERN_HOSTNAME 10; CTL_HW 6: HW_MACHINE
// 1, the same numbers since 4.4BSD). The system's name is the host's
// name when the kernel does not give it; the others stay empty.
long SysUname(struct utsname* u) {
  if (OnLinux()) return SysCall(kSysUname, L(u));
  for (size_t i = 0; i < sizeof *u; ++i) reinterpret_cast<char*>(u)[i] = '\0';
  if (!SysctlText(1, 1, u->sysname, sizeof u->sysname)) {
    CopyText(u->sysname, sizeof u->sysname, HostName(CurrentHost()));
  }
  SysctlText(1, 10, u->nodename, sizeof u->nodename);
  SysctlText(1, 2, u->release, sizeof u->release);
  SysctlText(1, 4, u->version, sizeof u->version);
  if (!SysctlText(6, 1, u->machine, sizeof u->machine)) {
    CopyText(u->machine, sizeof u->machine, "amd64");
  }
  return 0;
}
