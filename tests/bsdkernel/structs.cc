// Layouts: struct stat from bsd-abi.md section 7 (two sources each: the
// systems' stat.h and Go's generated types), directory records from
// section 7's second table, sockaddrs from section 6, ifreq records from
// section 6 (FreeBSD's and NetBSD's ifconf()), struct flock from
// bsd-test-kernel.md and FreeBSD's fcntl(2). The esbuild runs check stat,
// the directory records and sockaddr_in (bind, getsockname) for real on
// both BSDs; sockaddr_un and sockaddr_in6, flock, the ifreq records and
// the control messages rest on the documents alone.
#include "tests/bsdkernel/structs.h"

#include <cstring>

namespace bsdk {
namespace {

uint64_t Get(const uint8_t *p, size_t at, int n) {
  uint64_t v = 0;
  memcpy(&v, p + at, static_cast<size_t>(n));
  return v;
}
void Put(uint8_t *p, size_t at, uint64_t v, int n) { memcpy(p + at, &v, static_cast<size_t>(n)); }

// Linux struct stat offsets.
enum : size_t {
  kLxDev = 0, kLxIno = 8, kLxNlink = 16, kLxMode = 24, kLxUid = 28, kLxGid = 32, kLxRdev = 40,
  kLxSize = 48, kLxBlksize = 56, kLxBlocks = 64, kLxAtim = 72, kLxMtim = 88, kLxCtim = 104,
};

struct StatLayout {
  size_t size, dev, ino, nlink;
  int nlink_width;
  size_t mode;
  int mode_width;
  size_t uid, gid, rdev, atim, mtim, ctim, birthtim, stsize, blocks, blksize;
};
const StatLayout kFreeBsdStat = {224, 0, 8, 16, 8, 24, 2, 28, 32, 40, 48, 64, 80, 96, 112, 120, 128};
const StatLayout kNetBsdStat = {152, 0, 16, 24, 4, 8, 4, 28, 32, 40, 48, 64, 80, 96, 112, 120, 128};

size_t Align8(size_t n) { return (n + 7) & ~size_t{7}; }

}  // namespace

size_t BsdStatSize(Personality p) { return p == Personality::kNetBsd ? kNetBsdStat.size : kFreeBsdStat.size; }

std::vector<uint8_t> BsdStat(Personality p, const uint8_t *lx) {
  const StatLayout &l = p == Personality::kNetBsd ? kNetBsdStat : kFreeBsdStat;
  std::vector<uint8_t> out(l.size, 0);
  uint8_t *b = out.data();
  Put(b, l.dev, Get(lx, kLxDev, 8), 8);
  Put(b, l.ino, Get(lx, kLxIno, 8), 8);
  Put(b, l.nlink, Get(lx, kLxNlink, 8), l.nlink_width);
  Put(b, l.mode, Get(lx, kLxMode, 4), l.mode_width);
  Put(b, l.uid, Get(lx, kLxUid, 4), 4);
  Put(b, l.gid, Get(lx, kLxGid, 4), 4);
  Put(b, l.rdev, Get(lx, kLxRdev, 8), 8);
  memcpy(b + l.atim, lx + kLxAtim, 16);
  memcpy(b + l.mtim, lx + kLxMtim, 16);
  memcpy(b + l.ctim, lx + kLxCtim, 16);
  memcpy(b + l.birthtim, lx + kLxCtim, 16);  // Linux's stat has no birth time
  Put(b, l.stsize, Get(lx, kLxSize, 8), 8);
  Put(b, l.blocks, Get(lx, kLxBlocks, 8), 8);
  Put(b, l.blksize, Get(lx, kLxBlksize, 8), 4);
  return out;
}

std::vector<uint8_t> BsdDirents(Personality p, const uint8_t *lx, size_t n) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (n - at >= 19) {
    uint64_t ino = Get(lx, at, 8), off = Get(lx, at + 8, 8);
    size_t reclen = Get(lx, at + 16, 2);
    if (reclen < 20 || reclen > n - at) break;
    uint8_t type = lx[at + 18];
    size_t namelen = strnlen(reinterpret_cast<const char *>(lx + at + 19), reclen - 19);
    const uint8_t *name = lx + at + 19;
    at += reclen;
    if (p == Personality::kNetBsd) {
      // d_fileno 0, d_reclen 8, d_namlen 10, d_type 12, d_name 13.
      size_t len = Align8(13 + namelen + 1);
      size_t base = out.size();
      out.resize(base + len, 0);
      Put(out.data(), base, ino, 8);
      Put(out.data(), base + 8, len, 2);
      Put(out.data(), base + 10, namelen, 2);
      out[base + 12] = type;
      memcpy(out.data() + base + 13, name, namelen);
    } else {
      // d_fileno 0, d_off 8, d_reclen 16, d_type 18, d_namlen 20, d_name 24.
      size_t len = Align8(24 + namelen + 1);
      size_t base = out.size();
      out.resize(base + len, 0);
      Put(out.data(), base, ino, 8);
      Put(out.data(), base + 8, off, 8);
      Put(out.data(), base + 16, len, 2);
      out[base + 18] = type;
      Put(out.data(), base + 20, namelen, 2);
      memcpy(out.data() + base + 24, name, namelen);
    }
  }
  return out;
}

std::vector<uint8_t> LinuxSockaddr(Personality p, const uint8_t *bsd, size_t n) {
  if (n < 2) return {};
  int family = LinuxSocketDomain(p, bsd[1]);
  if (family == 1) {
    // sun_path: what follows the two bytes, up to the given length.
    std::vector<uint8_t> out(2 + (n - 2), 0);
    Put(out.data(), 0, 1, 2);
    memcpy(out.data() + 2, bsd + 2, n - 2);
    return out;
  }
  if (family == 2 && n >= 16) {
    std::vector<uint8_t> out(bsd, bsd + 16);
    Put(out.data(), 0, 2, 2);
    return out;
  }
  if (family == 10 && n >= 28) {
    std::vector<uint8_t> out(bsd, bsd + 28);
    Put(out.data(), 0, 10, 2);
    return out;
  }
  if (family == 16) {
    // AF_ROUTE stands on netlink: an address of the kernel, no groups.
    std::vector<uint8_t> out(12, 0);
    Put(out.data(), 0, 16, 2);
    return out;
  }
  return {};
}

std::vector<uint8_t> BsdSockaddr(Personality p, const uint8_t *lx, size_t n) {
  if (n < 2) return {};
  int family = static_cast<int>(Get(lx, 0, 2));
  std::vector<uint8_t> out;
  if (family == 1) {
    // Linux counts the path's bytes as given; BSD sun_len is the length
    // of the whole structure as filled.
    size_t path = n - 2;
    if (path > 104) path = 104;
    out.assign(2 + path, 0);
    memcpy(out.data() + 2, lx + 2, path);
  } else if (family == 2 && n >= 16) {
    out.assign(lx, lx + 16);
  } else if (family == 10 && n >= 28) {
    out.assign(lx, lx + 28);
  } else {
    out.assign(lx, lx + n);
  }
  out[0] = static_cast<uint8_t>(out.size());
  out[1] = static_cast<uint8_t>(BsdSocketDomain(p, family));
  return out;
}

size_t BsdFlockSize(Personality p) { return p == Personality::kNetBsd ? 24 : 32; }

namespace {
const int kLinuxLockType[4] = {-1, 0, 2, 1};  // BSD F_RDLCK 1 F_UNLCK 2 F_WRLCK 3
}

std::vector<uint8_t> LinuxFlock(const uint8_t *bsd) {
  std::vector<uint8_t> out(32, 0);
  uint64_t type = Get(bsd, 20, 2);
  Put(out.data(), 0, type < 4 ? static_cast<uint64_t>(kLinuxLockType[type]) : 0xffff, 2);
  Put(out.data(), 2, Get(bsd, 22, 2), 2);
  Put(out.data(), 8, Get(bsd, 0, 8), 8);
  Put(out.data(), 16, Get(bsd, 8, 8), 8);
  Put(out.data(), 24, Get(bsd, 16, 4), 4);
  return out;
}

std::vector<uint8_t> BsdFlock(Personality p, const uint8_t *lx) {
  std::vector<uint8_t> out(BsdFlockSize(p), 0);
  uint64_t type = Get(lx, 0, 2);
  uint64_t bsd_type = type == 0 ? 1 : type == 1 ? 3 : 2;
  Put(out.data(), 0, Get(lx, 8, 8), 8);
  Put(out.data(), 8, Get(lx, 16, 8), 8);
  Put(out.data(), 16, Get(lx, 24, 4), 4);
  Put(out.data(), 20, bsd_type, 2);
  Put(out.data(), 22, Get(lx, 2, 2), 2);
  return out;
}

std::vector<uint8_t> BsdIfSockaddr(Personality p, const IfAddr &a) {
  std::vector<uint8_t> s;
  if (a.family == 2 && a.addr.size() == 4) {
    s.assign(16, 0);
    memcpy(&s[4], a.addr.data(), 4);
  } else if (a.family == 10 && a.addr.size() == 16) {
    s.assign(28, 0);
    memcpy(&s[8], a.addr.data(), 16);
  } else {
    // At least a whole sockaddr_dl (FreeBSD 54 bytes, NetBSD 32), in
    // longs, as if_attach() sizes it.
    size_t len = 8 + a.name.size() + a.addr.size();
    size_t least = p == Personality::kNetBsd ? 32 : 54;
    s.assign(Align8(len > least ? len : least), 0);
    Put(s.data(), 2, static_cast<uint64_t>(a.index), 2);
    // IFT_ETHER 6, IFT_LOOP 24 (net/if_types.h).
    s[4] = a.hwtype == 772 ? 24 : 6;
    s[5] = static_cast<uint8_t>(a.name.size());
    s[6] = static_cast<uint8_t>(a.addr.size());
    memcpy(&s[8], a.name.data(), a.name.size());
    if (!a.addr.empty()) memcpy(&s[8 + a.name.size()], a.addr.data(), a.addr.size());
    s[0] = static_cast<uint8_t>(s.size());
    s[1] = 18;
    return s;
  }
  s[0] = static_cast<uint8_t>(s.size());
  s[1] = static_cast<uint8_t>(BsdSocketDomain(p, a.family));
  return s;
}

std::vector<uint8_t> BsdIfconf(Personality p, const std::vector<IfAddr> &addrs) {
  std::vector<uint8_t> out;
  for (const IfAddr &a : addrs) {
    std::vector<uint8_t> sa = BsdIfSockaddr(p, a);
    size_t len = p == Personality::kNetBsd ? 144 : 16 + (sa.size() > 16 ? sa.size() : 16);
    size_t base = out.size();
    out.resize(base + len, 0);
    memcpy(&out[base], a.name.data(), a.name.size() < 15 ? a.name.size() : 15);
    memcpy(&out[base + 16], sa.data(), sa.size());
  }
  return out;
}

namespace {

// SCM_CREDS: FreeBSD 0x03, NetBSD 0x10 (their sys/socket.h; unix(4) for
// the structure). One source each: no real program here sends them. Go's
// syscall/zerrors_netbsd_amd64.go gives NetBSD's as 0x4, which is older
// than NetBSD 7: that value now names the pid-less struct sockcred of
// LOCAL_OCREDS (1), not the one LOCAL_CREDS (4) sends.
int ScmCreds(Personality p) { return p == Personality::kNetBsd ? 0x10 : 0x03; }

void PutCmsg(std::vector<uint8_t> &out, int level, int type, const uint8_t *data, size_t len, bool bsd) {
  size_t at = out.size();
  out.resize(at + 16 + Align8(len), 0);
  Put(out.data(), at, 16 + len, bsd ? 4 : 8);
  Put(out.data(), at + (bsd ? 4 : 8), static_cast<uint32_t>(level), 4);
  Put(out.data(), at + (bsd ? 8 : 12), static_cast<uint32_t>(type), 4);
  if (len) memcpy(&out[at + 16], data, len);
}

}  // namespace

std::vector<uint8_t> BsdControl(Personality p, const uint8_t *lx, size_t n) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (n - at >= 16) {
    uint64_t len = Get(lx, at, 8);
    int level = static_cast<int>(Get(lx, at + 8, 4)), type = static_cast<int>(Get(lx, at + 12, 4));
    if (len < 16 || len > n - at) break;
    const uint8_t *data = lx + at + 16;
    size_t dlen = len - 16;
    at += Align8(len);
    if (level != 1) continue;
    if (type == 1) {  // SCM_RIGHTS
      PutCmsg(out, 0xffff, 1, data, dlen, true);
    } else if (type == 2 && dlen >= 12) {  // SCM_CREDENTIALS
      uint32_t pid = static_cast<uint32_t>(Get(data, 0, 4)), uid = static_cast<uint32_t>(Get(data, 4, 4)),
               gid = static_cast<uint32_t>(Get(data, 8, 4));
      std::vector<uint32_t> cred;
      if (p == Personality::kNetBsd) cred.push_back(pid);
      for (uint32_t v : {uid, uid, gid, gid, 1u, gid}) cred.push_back(v);
      PutCmsg(out, 0xffff, ScmCreds(p), reinterpret_cast<const uint8_t *>(cred.data()), cred.size() * 4, true);
    }
  }
  return out;
}

std::vector<uint8_t> LinuxControl(Personality, const uint8_t *bsd, size_t n) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (n - at >= 16) {
    uint64_t len = Get(bsd, at, 4);
    int level = static_cast<int>(Get(bsd, at + 4, 4)), type = static_cast<int>(Get(bsd, at + 8, 4));
    if (len < 16 || len > n - at) break;
    if (level == 0xffff && type == 1) PutCmsg(out, 1, 1, bsd + at + 16, len - 16, false);
    at += Align8(len);
  }
  return out;
}

}  // namespace bsdk
