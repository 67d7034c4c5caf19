// Files, descriptors and memory. Most calls keep their arguments and only
// change number and flags; stat and directory records are converted in
// the program's own buffer after the Linux call filled it (the Linux
// layouts are never larger), locks through the thread's scratch buffer.
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/syscall.h>

#include <iterator>

#include "tests/bsdkernel/calls.h"
#include "tests/bsdkernel/structs.h"

namespace bsdk {
namespace {

constexpr int kFdCwd = -100;

// Linux writes its struct stat at buf; the program wants its own there.
Call StatInto(Call c, uint64_t buf) {
  c.post = [buf](Thread &t, int64_t ret) -> int64_t {
    if (ret != 0) return ret;
    uint8_t lx[kLinuxStatSize];
    if (!ReadMem(t.tid, buf, lx, sizeof lx)) return -EFAULT;
    std::vector<uint8_t> b = BsdStat(t.proc->personality, lx);
    return WriteMem(t.tid, buf, b.data(), b.size()) ? 0 : -EFAULT;
  };
  return c;
}

Call Dirents(Thread &t, const Args &a, uint64_t basep) {
  Personality p = t.proc->personality;
  uint64_t buf = a[1], n = a[2] & 0xffffffff;
  // FreeBSD records are at most 4/3 of the Linux ones.
  uint64_t ask = p == Personality::kFreeBsd ? n / 4 * 3 : n;
  Call c = Linux(SYS_getdents64, a[0], buf, ask);
  c.post = [buf, basep](Thread &th, int64_t ret) -> int64_t {
    if (ret <= 0) return ret;
    std::vector<uint8_t> lx(static_cast<size_t>(ret));
    if (!ReadMem(th.tid, buf, lx.data(), lx.size())) return -EFAULT;
    std::vector<uint8_t> b = BsdDirents(th.proc->personality, lx.data(), lx.size());
    if (!WriteMem(th.tid, buf, b.data(), b.size())) return -EFAULT;
    if (basep) Write(th.tid, basep, uint64_t{0});
    return static_cast<int64_t>(b.size());
  };
  return c;
}

// fcntl's lock commands: FreeBSD F_GETLK 11, F_SETLK 12, F_SETLKW 13 (7, 8,
// 9 are the old structure without l_sysid, whose first 24 bytes agree;
// bsd-test-kernel.md and fcntl(2), checked by the probe). NetBSD 7, 8, 9
// with the 24-byte structure: its fcntl.h alone, which no document here
// confirms. Linux 5, 6, 7.
Call Lock(Thread &t, const Args &a, int linux_cmd, size_t bsd_size) {
  uint8_t bsd[32] = {};
  if (!ReadMem(t.tid, a[2], bsd, bsd_size)) return Error(EFAULT);
  std::vector<uint8_t> lx = LinuxFlock(bsd);
  uint64_t buf = SlotBuffer(t);
  if (!WriteMem(t.tid, buf, lx.data(), lx.size())) return Error(EFAULT);
  Call c = Linux(SYS_fcntl, a[0], static_cast<uint64_t>(linux_cmd), buf);
  uint64_t user = a[2];
  if (linux_cmd == 5)
    c.post = [buf, user, bsd_size](Thread &th, int64_t ret) -> int64_t {
      if (ret != 0) return ret;
      uint8_t got[32];
      if (!ReadMem(th.tid, buf, got, sizeof got)) return -EFAULT;
      std::vector<uint8_t> b = BsdFlock(th.proc->personality, got);
      return WriteMem(th.tid, user, b.data(), bsd_size) ? 0 : -EFAULT;
    };
  return c;
}

// FreeBSD's closefrom(lowfd) and NetBSD's fcntl(lowfd, F_CLOSEM): every
// descriptor from lowfd up, Linux's close_range. The translator's own
// descriptors in the program (a kqueue's eventfd) go too; that only
// matters to a kqueue below lowfd, which a program about to exec does
// not use again.
Call Closefrom(Thread &t, uint64_t lowfd) {
  int low = static_cast<int>(lowfd);
  if (low < 0) return Error(EBADF);
  for (auto it = t.proc->route_sockets.begin(); it != t.proc->route_sockets.end();)
    it = *it >= low ? t.proc->route_sockets.erase(it) : std::next(it);
  for (auto it = t.proc->kqueues.begin(); it != t.proc->kqueues.end();)
    it = it->first >= low ? t.proc->kqueues.erase(it) : std::next(it);
  return Linux(SYS_close_range, lowfd & 0xffffffff, 0xffffffff, 0);
}

Call Fcntl(Thread &t, const Args &a) {
  Personality p = t.proc->personality;
  int cmd = a.Int(1);
  bool fbsd = p == Personality::kFreeBsd;
  switch (cmd) {
    case 0: case 1: case 2: return Linux(SYS_fcntl, a[0], static_cast<uint64_t>(cmd), a[2]);
    case 3: {
      Call c = Linux(SYS_fcntl, a[0], 3);
      c.post = [](Thread &th, int64_t ret) -> int64_t {
        if (ret < 0) return ret;
        return static_cast<int64_t>(BsdOpenFlags(th.proc->personality, static_cast<uint64_t>(ret)));
      };
      return c;
    }
    case 4: return Linux(SYS_fcntl, a[0], 4, LinuxOpenFlags(p, a[2]));
    case 5: return Linux(SYS_fcntl, a[0], 9);        // F_GETOWN
    case 6: return Linux(SYS_fcntl, a[0], 8, a[2]);  // F_SETOWN
    case 7: case 8: case 9: return Lock(t, a, cmd - 2, 24);
  }
  if (fbsd && cmd >= 11 && cmd <= 13) return Lock(t, a, cmd - 6, 32);
  if ((fbsd && cmd == 17) || (!fbsd && cmd == 12)) return Linux(SYS_fcntl, a[0], 1030, a[2]);  // F_DUPFD_CLOEXEC
  if (!fbsd && (cmd == 13 || cmd == 14)) return Value(0);  // F_GETNOSIGPIPE, F_SETNOSIGPIPE
  if (!fbsd && cmd == 10) return Closefrom(t, a[0]);       // F_CLOSEM
  return Error(EINVAL);
}

}  // namespace

std::vector<IfAddr> InterfaceAddresses() {
  std::vector<IfAddr> links, addrs;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    IfAddr a;
    a.name = i->ifa_name;
    a.family = i->ifa_addr->sa_family;
    a.index = static_cast<int>(if_nametoindex(i->ifa_name));
    if (a.family == AF_PACKET) {
      const sockaddr_ll *ll = reinterpret_cast<const sockaddr_ll *>(i->ifa_addr);
      a.hwtype = ll->sll_hatype;
      a.addr.assign(ll->sll_addr, ll->sll_addr + (ll->sll_halen <= 8 ? ll->sll_halen : 8));
      if (a.hwtype == 772) a.addr.clear();  // the loopback has no link address
      links.push_back(a);
    } else if (a.family == AF_INET) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr);
      a.addr.assign(p, p + 4);
      addrs.push_back(a);
    } else if (a.family == AF_INET6) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr)->sin6_addr);
      a.addr.assign(p, p + 16);
      addrs.push_back(a);
    }
  }
  freeifaddrs(list);
  std::vector<IfAddr> out;
  for (const IfAddr &l : links) {
    out.push_back(l);
    for (const IfAddr &x : addrs)
      if (x.name == l.name) out.push_back(x);
  }
  return out;
}

namespace {

// SIOCGIFCONF: struct ifconf { int ifc_len; pad; char *ifc_buf; }. As the
// BSDs do, only whole records go into the buffer and ifc_len says how
// many bytes they took.
Call Ifconf(Thread &t, uint64_t arg) {
  int32_t len;
  uint64_t buf;
  if (!Read(t.tid, arg, &len) || !Read(t.tid, arg + 8, &buf)) return Error(EFAULT);
  Personality p = t.proc->personality;
  std::vector<IfAddr> all = InterfaceAddresses();
  std::vector<uint8_t> out;
  for (const IfAddr &a : all) {
    std::vector<uint8_t> rec = BsdIfconf(p, {a});
    if (out.size() + rec.size() > static_cast<size_t>(len < 0 ? 0 : len)) break;
    out.insert(out.end(), rec.begin(), rec.end());
  }
  if (!WriteMem(t.tid, buf, out.data(), out.size())) return Error(EFAULT);
  int32_t used = static_cast<int32_t>(out.size());
  if (!Write(t.tid, arg, used)) return Error(EFAULT);
  return Value(0);
}

Call Ioctl(Thread &t, const Args &a) {
  uint32_t req = static_cast<uint32_t>(a[1]);
  Personality p = t.proc->personality;
  switch (req) {
    case 0x8004667e: return Linux(SYS_ioctl, a[0], 0x5421, a[2]);  // FIONBIO
    case 0x4004667f: return Linux(SYS_ioctl, a[0], 0x541b, a[2]);  // FIONREAD
    case 0x20006601: return Linux(SYS_ioctl, a[0], 0x5451);        // FIOCLEX
    case 0x20006602: return Linux(SYS_ioctl, a[0], 0x5450);        // FIONCLEX
    case 0x40087468: return Linux(SYS_ioctl, a[0], 0x5413, a[2]);  // TIOCGWINSZ, same struct
    case 0x402c7413: {                                             // TIOCGETA
      // Only whether it is a terminal matters to the programs here; the
      // BSD termios (44 bytes) is left zero.
      Call c = Linux(SYS_ioctl, a[0], 0x5401, SlotBuffer(t));
      uint64_t user = a[2];
      c.post = [user](Thread &th, int64_t ret) -> int64_t {
        if (ret != 0) return ret;
        uint8_t zero[44] = {};
        return WriteMem(th.tid, user, zero, sizeof zero) ? 0 : -EFAULT;
      };
      return c;
    }
  }
  if ((p == Personality::kFreeBsd && req == 0xc0106924) || (p == Personality::kNetBsd && req == 0xc0106926))
    return Ifconf(t, a[2]);
  return Error(ENOTTY);
}

// The Linux form of a BSD sigset the call waits with, in the scratch
// buffer at offset at; 0 for none.
uint64_t WaitMask(Thread &t, uint64_t bsd_set, uint64_t at) {
  if (!bsd_set) return 0;
  uint32_t set[4];
  if (!ReadMem(t.tid, bsd_set, set, sizeof set)) return ~uint64_t{0};
  uint64_t lx = LinuxSigset(t.proc->personality, set);
  uint64_t buf = SlotBuffer(t) + at;
  if (!Write(t.tid, buf, lx)) return ~uint64_t{0};
  return buf;
}

uint64_t LinuxMadvice(Personality p, uint64_t advice) {
  if (advice <= 4) return advice;  // NORMAL RANDOM SEQUENTIAL WILLNEED DONTNEED
  if ((p == Personality::kFreeBsd && advice == 5) || (p == Personality::kNetBsd && advice == 6)) return 8;  // MADV_FREE
  return ~uint64_t{0};
}

}  // namespace

bool FileCall(Op op, Thread &t, const Regs &r, const Args &a, Call *c) {
  Personality p = t.proc->personality;
  switch (op) {
    case Op::kRead:
      *c = t.proc->route_sockets.count(a.Int(0)) ? RouteRead(t, a[0], a[1], a[2], 0) : Linux(SYS_read, a[0], a[1], a[2]);
      break;
    case Op::kWrite: *c = Linux(SYS_write, a[0], a[1], a[2]); break;
    case Op::kReadv: *c = Linux(SYS_readv, a[0], a[1], a[2]); break;
    case Op::kWritev: *c = Linux(SYS_writev, a[0], a[1], a[2]); break;
    // NetBSD's pread and pwrite, like its lseek, have a pad before the
    // offset.
    case Op::kPread: *c = Linux(SYS_pread64, a[0], a[1], a[2], p == Personality::kNetBsd ? a[4] : a[3]); break;
    case Op::kPwrite: *c = Linux(SYS_pwrite64, a[0], a[1], a[2], p == Personality::kNetBsd ? a[4] : a[3]); break;
    case Op::kOpen: *c = Linux(SYS_openat, static_cast<uint64_t>(kFdCwd), a[0], LinuxOpenFlags(p, a[1]), a[2]); break;
    case Op::kOpenat: *c = Linux(SYS_openat, a[0], a[1], LinuxOpenFlags(p, a[2]), a[3]); break;
    case Op::kClose: *c = CloseFd(t, a[0]); break;
    case Op::kUnlink: *c = Linux(SYS_unlink, a[0]); break;
    case Op::kUnlinkat: *c = Linux(SYS_unlinkat, a[0], a[1], static_cast<uint64_t>(LinuxAtFlags(a.Int(2)))); break;
    case Op::kChmod: *c = Linux(SYS_chmod, a[0], a[1]); break;
    case Op::kFchmod: *c = Linux(SYS_fchmod, a[0], a[1]); break;
    case Op::kFchmodat: *c = Linux(SYS_fchmodat, a[0], a[1], a[2]); break;
    case Op::kChown: *c = Linux(SYS_chown, a[0], a[1], a[2]); break;
    case Op::kFchown: *c = Linux(SYS_fchown, a[0], a[1], a[2]); break;
    case Op::kFchownat:
      *c = Linux(SYS_fchownat, a[0], a[1], a[2], a[3], static_cast<uint64_t>(LinuxAtFlags(a.Int(4))));
      break;
    case Op::kAccess: *c = Linux(SYS_access, a[0], a[1]); break;
    case Op::kFaccessat: *c = Linux(SYS_faccessat, a[0], a[1], a[2]); break;
    case Op::kFstat: *c = StatInto(Linux(SYS_fstat, a[0], a[1]), a[1]); break;
    case Op::kStat: *c = StatInto(Linux(SYS_stat, a[0], a[1]), a[1]); break;
    case Op::kLstat: *c = StatInto(Linux(SYS_lstat, a[0], a[1]), a[1]); break;
    case Op::kFstatat:
      *c = StatInto(Linux(SYS_newfstatat, a[0], a[1], a[2], static_cast<uint64_t>(LinuxAtFlags(a.Int(3)))), a[2]);
      break;
    case Op::kGetdirentries: *c = Dirents(t, a, a[3]); break;
    case Op::kGetdents: *c = Dirents(t, a, 0); break;
    case Op::kReadlink: *c = Linux(SYS_readlink, a[0], a[1], a[2]); break;
    case Op::kReadlinkat: *c = Linux(SYS_readlinkat, a[0], a[1], a[2], a[3]); break;
    case Op::kLseek:
      // NetBSD's lseek has a pad before the offset.
      *c = p == Personality::kNetBsd ? Linux(SYS_lseek, a[0], a[2], a[3]) : Linux(SYS_lseek, a[0], a[1], a[2]);
      break;
    case Op::kDup: *c = Linux(SYS_dup, a[0]); break;
    case Op::kDup2: *c = Linux(SYS_dup2, a[0], a[1]); break;
    case Op::kDup3: *c = Linux(SYS_dup3, a[0], a[1], LinuxOpenFlags(p, a[2])); break;
    case Op::kFcntl: *c = Fcntl(t, a); break;
    case Op::kClosefrom: *c = Closefrom(t, a[0]); break;
    case Op::kIoctl: *c = Ioctl(t, a); break;
    case Op::kPipe2: *c = Linux(SYS_pipe2, a[0], LinuxOpenFlags(p, a[1])); break;
    case Op::kGetcwd:
      *c = Linux(SYS_getcwd, a[0], a[1]);
      // FreeBSD's __getcwd answers 0; NetBSD's the length, as Linux.
      if (p == Personality::kFreeBsd) c->post = [](Thread &, int64_t ret) -> int64_t { return ret > 0 ? 0 : ret; };
      break;
    case Op::kChdir: *c = Linux(SYS_chdir, a[0]); break;
    case Op::kFchdir: *c = Linux(SYS_fchdir, a[0]); break;
    case Op::kMkdir: *c = Linux(SYS_mkdir, a[0], a[1]); break;
    case Op::kMkdirat: *c = Linux(SYS_mkdirat, a[0], a[1], a[2]); break;
    case Op::kRmdir: *c = Linux(SYS_rmdir, a[0]); break;
    case Op::kRename: *c = Linux(SYS_rename, a[0], a[1]); break;
    case Op::kRenameat: *c = Linux(SYS_renameat, a[0], a[1], a[2], a[3]); break;
    case Op::kLink: *c = Linux(SYS_link, a[0], a[1]); break;
    case Op::kSymlink: *c = Linux(SYS_symlink, a[0], a[1]); break;
    case Op::kLinkat:
      *c = Linux(SYS_linkat, a[0], a[1], a[2], a[3], static_cast<uint64_t>(LinuxAtFlags(a.Int(4))));
      break;
    case Op::kLchown: *c = Linux(SYS_lchown, a[0], a[1], a[2]); break;
    case Op::kFsync: *c = Linux(SYS_fsync, a[0]); break;
    case Op::kFdatasync: *c = Linux(SYS_fdatasync, a[0]); break;
    case Op::kFtruncate:
      // NetBSD's has a pad before the length.
      *c = Linux(SYS_ftruncate, a[0], p == Personality::kNetBsd ? a[2] : a[1]);
      break;
    case Op::kUmask: *c = Linux(SYS_umask, a[0]); break;
    case Op::kFlock: *c = Linux(SYS_flock, a[0], a[1]); break;
    case Op::kPoll: *c = Linux(SYS_poll, a[0], a[1], a[2]); break;
    case Op::kSelect: *c = Linux(SYS_select, a[0], a[1], a[2], a[3], a[4]); break;
    case Op::kPpoll: {
      // (fds, nfds, timeout, sigmask): struct pollfd and timespec as Linux's.
      uint64_t mask = WaitMask(t, a[3], 0);
      *c = mask == ~uint64_t{0} ? Error(EFAULT) : Linux(SYS_ppoll, a[0], a[1], a[2], mask, 8);
      c->eintr_on_restart = true;
      break;
    }
    case Op::kPselect: {
      // (nfds, readfds, writefds, exceptfds, timeout, sigmask); Linux's
      // pselect6 takes the mask as {pointer, size}.
      uint64_t mask = WaitMask(t, a[5], 0);
      if (mask == ~uint64_t{0}) {
        *c = Error(EFAULT);
        break;
      }
      uint64_t pair[2] = {mask, 8};
      uint64_t at = SlotBuffer(t) + 16;
      if (!WriteMem(t.tid, at, pair, sizeof pair)) {
        *c = Error(EFAULT);
        break;
      }
      *c = Linux(SYS_pselect6, a[0], a[1], a[2], a[3], a[4], mask ? at : 0);
      c->eintr_on_restart = true;
      break;
    }
    case Op::kKqueue: *c = KqueueCreate(t); break;
    case Op::kKevent: *c = Kevent(t, a, false); break;
    case Op::kKeventOld: *c = Kevent(t, a, true); break;
    case Op::kMmap: {
      uint64_t off = a[5];
      if (p == Personality::kNetBsd) {
        // The seventh argument, after a pad, on the stack above the
        // return address.
        if (!Read(t.tid, r.rsp + 8, &off)) {
          *c = Error(EFAULT);
          break;
        }
      }
      uint64_t prot = a[2] & 7, fd = a[4];
      if (p == Personality::kFreeBsd && (a[3] & 0x2000)) {  // MAP_GUARD
        prot = 0;
        fd = ~uint64_t{0};
      }
      *c = Linux(SYS_mmap, a[0], a[1], prot, LinuxMmapFlags(p, a[3]), fd, off);
      break;
    }
    case Op::kMunmap: *c = Linux(SYS_munmap, a[0], a[1]); break;
    case Op::kMprotect: *c = Linux(SYS_mprotect, a[0], a[1], a[2] & 7); break;
    case Op::kMadvise: {
      uint64_t advice = LinuxMadvice(p, a[2]);
      *c = advice == ~uint64_t{0} ? Value(0) : Linux(SYS_madvise, a[0], a[1], advice);
      break;
    }
    default: return false;
  }
  return true;
}

}  // namespace bsdk
