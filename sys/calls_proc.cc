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

// sysctl's text of the two names (the table's CTL_ and KERN_ or HW_
// constants) into out (size bytes, terminated); false when the host does
// not answer.
bool SysctlText(const char* top, const char* which, char* out, size_t size) {
  const SysTable& t = HostTable();
  int mib[2] = {static_cast<int>(HostConstant(t, top, -1)), static_cast<int>(HostConstant(t, which, -1))};
  if (mib[0] < 0 || mib[1] < 0) return false;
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
// kern.osrelease, kern.version and hw.machine. The system's name is the
// host's name when the kernel does not give it, the machine amd64; the
// others stay empty.
long SysUname(struct utsname* u) {
  if (OnLinux()) return SysCall(kSysUname, L(u));
  for (size_t i = 0; i < sizeof *u; ++i) reinterpret_cast<char*>(u)[i] = '\0';
  if (!SysctlText("CTL_KERN", "KERN_OSTYPE", u->sysname, sizeof u->sysname)) {
    CopyText(u->sysname, sizeof u->sysname, HostName(CurrentHost()));
  }
  SysctlText("CTL_KERN", "KERN_HOSTNAME", u->nodename, sizeof u->nodename);
  SysctlText("CTL_KERN", "KERN_OSRELEASE", u->release, sizeof u->release);
  SysctlText("CTL_KERN", "KERN_VERSION", u->version, sizeof u->version);
  if (!SysctlText("CTL_HW", "HW_MACHINE", u->machine, sizeof u->machine)) {
    CopyText(u->machine, sizeof u->machine, "amd64");
  }
  return 0;
}
