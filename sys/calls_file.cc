// Files. Paths, buffers and modes mean the same on every host; what
// differs is the numbers, the open and *at flags, AT_FDCWD (macOS's is
// -2), struct stat, and NetBSD's placeholder argument before a 64-bit
// offset (lseek, pread, pwrite, ftruncate).
#include <errno.h>
#include <fcntl.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/convert.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

bool OnNetbsd() { return g_sys_host == static_cast<int>(SysHost::kNetbsd); }

long HostDirfd(const SysTable& t, int dirfd) {
  return dirfd == AT_FDCWD ? HostConstant(t, "AT_FDCWD", AT_FDCWD) : dirfd;
}

// Open flags in the host's bits; -EINVAL for a bit the host cannot say,
// rather than open a file in some other way than asked.
long HostOpenFlags(const SysTable& t, int flags) {
  long unknown = 0;
  long host = BitsToHost(t.open_flags, flags, &unknown);
  return unknown ? -EINVAL : host;
}

long HostAtFlags(const SysTable& t, int flags) {
  long unknown = 0;
  long host = BitsToHost(t.at_flags, flags, &unknown);
  return unknown ? -EINVAL : host;
}

// The host's stat into the contract's. Room for the largest host layout
// (FreeBSD's 224 bytes).
long StatCall(SysCallId id, long a1, long a2, struct stat* st, long a4) {
  const SysTable& t = HostTable();
  alignas(8) unsigned char host[256] = {};
  long rc = id == kSysFstat ? SysCall(id, a1, L(host)) : SysCall(id, a1, a2, L(host), a4);
  if (rc == 0) StatToContract(t, host, st);
  return rc;
}

}  // namespace

long SysRead(int fd, void* buf, size_t n) {
  if (OnLinux()) return SysRaw(fd, L(buf), static_cast<long>(n), 0, 0, 0, 0, 0);
  return SysCall(kSysRead, fd, L(buf), static_cast<long>(n));
}

long SysWrite(int fd, const void* buf, size_t n) {
  if (OnLinux()) return SysRaw(fd, L(buf), static_cast<long>(n), 0, 0, 0, 0, 1);
  return SysCall(kSysWrite, fd, L(buf), static_cast<long>(n));
}

long SysOpen(const char* path, int flags, mode_t mode) {
  if (OnLinux()) return SysCall(kSysOpen, L(path), flags, mode);
  long host = HostOpenFlags(HostTable(), flags);
  if (host < 0) return host;
  return SysCall(kSysOpen, L(path), host, mode);
}

long SysOpenat(int dirfd, const char* path, int flags, mode_t mode) {
  if (OnLinux()) return SysCall(kSysOpenat, dirfd, L(path), flags, mode);
  const SysTable& t = HostTable();
  long host = HostOpenFlags(t, flags);
  if (host < 0) return host;
  return SysCall(kSysOpenat, HostDirfd(t, dirfd), L(path), host, mode);
}

long SysClose(int fd) { return SysCall(kSysClose, fd); }

// FreeBSD has no stat of the current structure: fstatat does it there and,
// for one road, on every other host but Linux.
long SysStat(const char* path, struct stat* st) {
  if (OnLinux()) return SysCall(kSysStat, L(path), L(st));
  return SysFstatat(AT_FDCWD, path, st, 0);
}

long SysFstat(int fd, struct stat* st) {
  if (OnLinux()) return SysCall(kSysFstat, fd, L(st));
  return StatCall(kSysFstat, fd, 0, st, 0);
}

long SysFstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (OnLinux()) return SysCall(kSysFstatat, dirfd, L(path), L(st), flags);
  const SysTable& t = HostTable();
  long host = HostAtFlags(t, flags);
  if (host < 0) return host;
  return StatCall(kSysFstatat, HostDirfd(t, dirfd), L(path), st, host);
}

long SysLseek(int fd, off_t offset, int whence) {
  if (OnNetbsd()) return SysCall(kSysLseek, fd, 0, offset, whence);
  return SysCall(kSysLseek, fd, offset, whence);  // SEEK_SET, _CUR, _END: 0, 1, 2 everywhere
}

long SysPread(int fd, void* buf, size_t n, off_t offset) {
  if (OnNetbsd()) return SysCall(kSysPread, fd, L(buf), static_cast<long>(n), 0, offset);
  return SysCall(kSysPread, fd, L(buf), static_cast<long>(n), offset);
}

long SysPwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (OnNetbsd()) return SysCall(kSysPwrite, fd, L(buf), static_cast<long>(n), 0, offset);
  return SysCall(kSysPwrite, fd, L(buf), static_cast<long>(n), offset);
}

long SysAccess(const char* path, int mode) { return SysCall(kSysAccess, L(path), mode); }

long SysReadlink(const char* path, char* buf, size_t n) {
  return SysCall(kSysReadlink, L(path), L(buf), static_cast<long>(n));
}

long SysUnlink(const char* path) { return SysCall(kSysUnlink, L(path)); }

long SysUnlinkat(int dirfd, const char* path, int flags) {
  if (OnLinux()) return SysCall(kSysUnlinkat, dirfd, L(path), flags);
  const SysTable& t = HostTable();
  long host = HostAtFlags(t, flags);
  if (host < 0) return host;
  return SysCall(kSysUnlinkat, HostDirfd(t, dirfd), L(path), host);
}

long SysRename(const char* from, const char* to) { return SysCall(kSysRename, L(from), L(to)); }

long SysRenameat(int fromdir, const char* from, int todir, const char* to) {
  const SysTable& t = HostTable();
  return SysCall(kSysRenameat, HostDirfd(t, fromdir), L(from), HostDirfd(t, todir), L(to));
}

long SysLinkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  const SysTable& t = HostTable();
  long host = OnLinux() ? flags : HostAtFlags(t, flags);
  if (host < 0) return host;
  return SysCall(kSysLinkat, HostDirfd(t, fromdir), L(from), HostDirfd(t, todir), L(to), host);
}

long SysMkdir(const char* path, mode_t mode) { return SysCall(kSysMkdir, L(path), mode); }
long SysChdir(const char* path) { return SysCall(kSysChdir, L(path)); }
long SysFchdir(int fd) { return SysCall(kSysFchdir, fd); }

long SysFchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  const SysTable& t = HostTable();
  long host = OnLinux() ? flags : HostAtFlags(t, flags);
  if (host < 0) return host;
  return SysCall(kSysFchmodat, HostDirfd(t, dirfd), L(path), mode, host);
}

long SysFchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
  const SysTable& t = HostTable();
  long host = OnLinux() ? flags : HostAtFlags(t, flags);
  if (host < 0) return host;
  // uid_t and gid_t are 32 bits everywhere; -1 (no change) passes as such.
  return SysCall(kSysFchownat, HostDirfd(t, dirfd), L(path), static_cast<int>(uid),
                 static_cast<int>(gid), host);
}

long SysLchown(const char* path, uid_t uid, gid_t gid) {
  return SysCall(kSysLchown, L(path), static_cast<int>(uid), static_cast<int>(gid));
}

long SysUmask(mode_t mask) { return SysCall(kSysUmask, mask); }
long SysFsync(int fd) { return SysCall(kSysFsync, fd); }

// OpenBSD has no fdatasync: fsync does more, never less.
long SysFdatasync(int fd) {
  long rc = SysCall(kSysFdatasync, fd);
  return rc == -ENOSYS && !OnLinux() ? SysFsync(fd) : rc;
}

long SysFtruncate(int fd, off_t length) {
  if (OnNetbsd()) return SysCall(kSysFtruncate, fd, 0, length);
  return SysCall(kSysFtruncate, fd, length);
}

long SysDup2(int from, int to) { return SysCall(kSysDup2, from, to); }

// macOS has no pipe2: its pipe hands the descriptors back in rax and rdx,
// and fcntl adds the flags.
long SysPipe2(int fds[2], int flags) {
  if (OnLinux()) return SysCall(kSysPipe2, L(fds), flags);
  const SysTable& t = HostTable();
  if (flags & ~(O_CLOEXEC | O_NONBLOCK)) return -EINVAL;
  if (HostNumber(t, kSysPipe2) >= 0) return SysCall(kSysPipe2, L(fds), HostOpenFlags(t, flags));
  long second = 0;
  long rc = SysCallPair(kSysPipe, 0, 0, 0, &second);
  if (rc < 0) return rc;
  fds[0] = static_cast<int>(rc);
  fds[1] = static_cast<int>(second);
  for (int i = 0; i < 2; ++i) {
    long e = 0;
    if (flags & O_CLOEXEC) e = SysFcntl(fds[i], F_SETFD, FD_CLOEXEC);
    if (!e && (flags & O_NONBLOCK)) e = SysFcntl(fds[i], F_SETFL, O_NONBLOCK);
    if (e) {
      SysClose(fds[0]);
      SysClose(fds[1]);
      return e;
    }
  }
  return 0;
}
