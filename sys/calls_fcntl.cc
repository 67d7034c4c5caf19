// fcntl and ioctl: commands and requests by their host numbers, with the
// few arguments that are structures or flags converted.
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include "sys/call.h"
#include "sys/calls.h"
#include "sys/convert.h"

namespace {

long L(const void* p) { return reinterpret_cast<long>(p); }

long Lock(const SysTable& t, int fd, long host_cmd, struct flock* fl, bool get) {
  alignas(8) unsigned char host[32];
  FlockToHost(t, fl, host);
  long rc = SysCall(kSysFcntl, fd, host_cmd, L(host));
  if (rc == 0 && get) FlockToContract(t, host, fl);
  return rc;
}

// struct ifconf: ifc_len, then the buffer's address at 8 (16 bytes), or
// at 4 in macOS's packed 12-byte one. The records themselves stay in the
// host's layout (sys/host.h: ReadInterfaceConf).
long InterfaceConf(const SysTable& t, int fd, struct ifconf* ifc) {
  alignas(8) unsigned char host[16] = {};
  __builtin_memcpy(host, &ifc->ifc_len, 4);
  int at = t.ifconf_size == 12 ? 4 : 8;
  __builtin_memcpy(host + at, &ifc->ifc_buf, 8);
  long rc = SysCall(kSysIoctl, fd, HostConstant(t, "SIOCGIFCONF", SIOCGIFCONF), L(host));
  if (rc >= 0) __builtin_memcpy(&ifc->ifc_len, host, 4);
  return rc;
}

}  // namespace

long SysFcntl(int fd, int cmd, unsigned long arg) {
  if (OnLinux()) return SysCall(kSysFcntl, fd, cmd, static_cast<long>(arg));
  const SysTable& t = HostTable();
  long host_cmd = ToHost(t.fcntl_cmds, cmd, -1);
  if (host_cmd < 0) return -EINVAL;
  switch (cmd) {
    case F_GETFL: {
      long rc = SysCall(kSysFcntl, fd, host_cmd);
      return rc < 0 ? rc : BitsToContract(t.open_flags, rc);
    }
    case F_SETFL:
      // F_SETFL changes only O_APPEND, O_NONBLOCK, O_ASYNC and the like;
      // the access mode and creation flags it ignores everywhere.
      return SysCall(kSysFcntl, fd, host_cmd, BitsToHost(t.open_flags, static_cast<long>(arg), nullptr));
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
      return Lock(t, fd, host_cmd, reinterpret_cast<struct flock*>(arg), cmd == F_GETLK);
  }
  // F_DUPFD, F_DUPFD_CLOEXEC, F_GETFD, F_SETFD (FD_CLOEXEC is 1
  // everywhere), F_GETOWN, F_SETOWN: the argument means the same.
  return SysCall(kSysFcntl, fd, host_cmd, static_cast<long>(arg));
}

long SysIoctl(int fd, unsigned long request, void* arg) {
  if (OnLinux()) return SysCall(kSysIoctl, fd, static_cast<long>(request), L(arg));
  const SysTable& t = HostTable();
  switch (request) {
    case SIOCGIFCONF:
      return InterfaceConf(t, fd, static_cast<struct ifconf*>(arg));
    case FIONBIO:
      return SysCall(kSysIoctl, fd, HostConstant(t, "FIONBIO", -1), L(arg));
    case FIONREAD:
      return SysCall(kSysIoctl, fd, HostConstant(t, "FIONREAD", -1), L(arg));
  }
  // A request of the contract's numbering means something else, or
  // nothing, to another kernel.
  return -ENOTTY;
}
