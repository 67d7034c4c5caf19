/*
 * Moves structures between the Linux x86-64 layouts and a host's, reading and writing each field
 * at the offsets and widths the SysTable gives. Get and Put carry single fields, while values that
 * differ between kernels (lock types, address families, signal numbers) are translated through the
 * same table on the way. No state is kept between calls. The stat, flock and signal set functions
 * take no length, so the caller's host buffer must already have the size the table states.
 */
#include "sys/convert.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/un.h>

namespace {

// Fills the low width bytes of a zeroed word, so on little-endian x86-64 the bytes 34 12 read as
// 0x1234. The result is never sign-extended: four ff bytes give 4294967295, and only the caller's
// cast to a 32-bit signed type makes that -1. width must not exceed 8.
unsigned long Get(const unsigned char* p, int at, int width) {
  unsigned long v = 0;
  __builtin_memcpy(&v, p + at, static_cast<size_t>(width));
  return v;
}

// Stores the low width bytes and drops the rest, so a negative number cast to unsigned long
// survives: -1 at width 4 becomes four ff bytes.
void Put(unsigned char* p, int at, unsigned long v, int width) {
  __builtin_memcpy(p + at, &v, static_cast<size_t>(width));
}

void Zero(void* p, size_t n) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

void Copy(void* to, const void* from, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(to);
  const unsigned char* s = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

bool HasSaLen(const SysTable& t) { return t.host != SysHost::kLinux; }

// Rounds n up to a multiple of to, which must be a power of two for the mask to work: Align(20, 8)
// is 27 with its low three bits cleared, 24.
constexpr int Align(int n, int to) { return (n + to - 1) & ~(to - 1); }

}  // namespace

void StatToContract(const SysTable& t, const unsigned char* h, struct stat* out) {
  const SysStatLayout& l = t.stat;
  // Padding and any member not assigned below must read as zero, not as the caller's old bytes.
  Zero(out, sizeof *out);
  out->st_dev = Get(h, l.dev, l.dev_width);
  out->st_ino = Get(h, l.ino, 8);
  out->st_nlink = Get(h, l.nlink, l.nlink_width);
  out->st_mode = static_cast<mode_t>(Get(h, l.mode, l.mode_width));
  out->st_uid = static_cast<uid_t>(Get(h, l.uid, 4));
  out->st_gid = static_cast<gid_t>(Get(h, l.gid, 4));
  out->st_rdev = Get(h, l.rdev, l.rdev_width);
  out->st_size = static_cast<off_t>(Get(h, l.st_size, 8));
  out->st_blocks = static_cast<blkcnt_t>(Get(h, l.blocks, 8));
  out->st_blksize = static_cast<blksize_t>(Get(h, l.blksize, 4));
  // A timespec is two 8-byte words here, so seconds and nanoseconds move together in 16 bytes.
  Copy(&out->st_atim, h + l.atim, 16);
  Copy(&out->st_mtim, h + l.mtim, 16);
  Copy(&out->st_ctim, h + l.ctim, 16);
}

void FlockToHost(const SysTable& t, const void* contract, unsigned char* h) {
  const struct flock* c = static_cast<const struct flock*>(contract);
  const SysFlockLayout& l = t.flock;
  // Clears the gaps between the fields too, since the puts below cover only the named ones.
  Zero(h, static_cast<size_t>(l.size));
  const char* type = c->l_type == F_RDLCK ? "F_RDLCK" : c->l_type == F_WRLCK ? "F_WRLCK" : "F_UNLCK";
  Put(h, l.type, static_cast<unsigned long>(HostConstant(t, type, c->l_type)), 2);
  // Needs no lookup: SEEK_SET, SEEK_CUR and SEEK_END are 0, 1 and 2 on Linux, the BSDs and macOS
  // alike.
  Put(h, l.whence, static_cast<unsigned long>(c->l_whence), 2);
  Put(h, l.start, static_cast<unsigned long>(c->l_start), 8);
  Put(h, l.len, static_cast<unsigned long>(c->l_len), 8);
  Put(h, l.pid, static_cast<unsigned long>(c->l_pid), 4);
}

void FlockToContract(const SysTable& t, const unsigned char* h, void* contract) {
  struct flock* c = static_cast<struct flock*>(contract);
  const SysFlockLayout& l = t.flock;
  short type = static_cast<short>(Get(h, l.type, 2));
  // The constants table holds other values of the same numbers: the
  // lock types go by name.
  if (type == HostConstant(t, "F_RDLCK", F_RDLCK)) {
    c->l_type = F_RDLCK;
  } else if (type == HostConstant(t, "F_WRLCK", F_WRLCK)) {
    c->l_type = F_WRLCK;
  } else {
    // Also the answer F_GETLK gives when no lock stands in the way.
    c->l_type = F_UNLCK;
  }
  c->l_whence = static_cast<short>(Get(h, l.whence, 2));
  c->l_start = static_cast<off_t>(Get(h, l.start, 8));
  c->l_len = static_cast<off_t>(Get(h, l.len, 8));
  c->l_pid = static_cast<pid_t>(Get(h, l.pid, 4));
}

int SockaddrToHost(const SysTable& t, const void* contract, int len, unsigned char* h) {
  const unsigned char* c = static_cast<const unsigned char*>(contract);
  // Two bytes are the least that hold a family. The upper bound also limits the copy into h, which
  // therefore needs room for len bytes even when the returned length is shorter.
  if (len < 2 || len > kSysAddrRoom) return -EINVAL;
  int family = static_cast<int>(Get(c, 0, 2));
  long host_family = ToHost(t.families, family, -1);
  if (host_family < 0) return -EAFNOSUPPORT;
  Copy(h, c, static_cast<size_t>(len));
  if (!HasSaLen(t)) return len;
  if (family == AF_UNIX && len > t.sockaddr_un_size) {
    // The host's sun_path is shorter: what lies past it must be unused.
    for (int i = t.sockaddr_un_size; i < len; ++i) {
      // With a sockaddr_un_size of 106, a 110-byte address passes only if bytes 106 to 109 are
      // zero, and its length becomes 106.
      if (c[i]) return -EINVAL;
    }
    len = t.sockaddr_un_size;
  }
  // Both forms spend two bytes before the address data, so the rest stays where the copy put it. A
  // 16-byte AF_INET address starting 02 00 now starts 10 02 in hex.
  h[0] = static_cast<unsigned char>(len);
  h[1] = static_cast<unsigned char>(host_family);
  return len;
}

int SockaddrToContract(const SysTable& t, const unsigned char* h, int len, void* out, int room) {
  if (len <= 0) return 0;
  // The family is rewritten in a local copy, so that even an out cut off within the first two
  // bytes gets the translated ones.
  unsigned char c[kSysAddrRoom];
  if (len > kSysAddrRoom) len = kSysAddrRoom;
  Copy(c, h, static_cast<size_t>(len));
  if (HasSaLen(t) && len >= 2) {
    long family = ToContract(t.families, h[1], AF_UNSPEC);
    Put(c, 0, static_cast<unsigned long>(family), 2);
  }
  // With len 16 and room 8, eight bytes are written and 16 is returned, which tells the caller of
  // the cut. room must not be negative.
  Copy(out, c, static_cast<size_t>(len < room ? len : room));
  return len;
}

void SigsetToHost(const SysTable& t, const sigset_t* contract, unsigned char* h) {
  Zero(h, static_cast<size_t>(t.sigset_bytes));
  unsigned long bits;
  __builtin_memcpy(&bits, contract, 8);
  if (t.host == SysHost::kLinux) {
    Put(h, 0, bits, 8);
    return;
  }
  // SIGUSR1 is 10 on Linux and 30 on the BSDs: bit 9 of the word becomes byte 3, bit 5 of the
  // host's set.
  for (int s = 1; s <= 64; ++s) {
    if (!(bits >> (s - 1) & 1)) continue;
    int hs = SignalToHost(t, s);
    // Skips a signal with no usable host number or one past the end of the set; 4 bytes hold
    // signals 1 to 32.
    if (hs <= 0 || hs > t.sigset_bytes * 8) continue;
    h[(hs - 1) / 8] = static_cast<unsigned char>(h[(hs - 1) / 8] | 1u << ((hs - 1) % 8));
  }
}

void SigsetToContract(const SysTable& t, const unsigned char* h, sigset_t* out) {
  Zero(out, sizeof *out);
  unsigned long bits = 0;
  if (t.host == SysHost::kLinux) {
    bits = Get(h, 0, 8);
  } else {
    for (int hs = 1; hs <= t.sigset_bytes * 8; ++hs) {
      if (!(h[(hs - 1) / 8] >> ((hs - 1) % 8) & 1)) continue;
      int s = SignalToContract(t, hs);
      // The test for s > 0 keeps the shift count from going negative when a host signal has no
      // counterpart.
      if (s > 0) bits |= 1ul << (s - 1);
    }
  }
  __builtin_memcpy(out, &bits, 8);
}

int WaitStatusToContract(const SysTable& t, int status) {
  if (t.host == SysHost::kLinux) return status;
  int low = status & 0x7f;
  if (low == 0) return status;  // exited: the code in bits 8 to 15
  if (low == 0x7f) {            // stopped: the signal in bits 8 to 15
    // A BSD stop by SIGSTOP, 17 there and 19 on Linux, turns 0x117f into 0x137f.
    int sig = SignalToContract(t, (status >> 8) & 0xff);
    return (status & ~0xff00) | (sig << 8);
  }
  // Keeps bit 7, the core flag: SIGBUS with a core is 0x8a on a BSD (signal 10) and becomes 0x87
  // (signal 7).
  return (status & ~0x7f) | SignalToContract(t, low);  // killed, maybe with a core
}

namespace {

// The host's cmsghdr: length, level, type, then the data at data_at;
// messages aligned to align. The contract's (Linux): a size_t length,
// level, type, data at 16, aligned to 8.
struct CmsgLayout {
  // len_width is in bytes and the offsets count from the message's start. data_at is also the
  // smallest length a valid message can state.
  int len_width, level_at, type_at, data_at, align;
};

CmsgLayout HostCmsg(const SysTable& t) {
  if (t.host == SysHost::kLinux) return {8, 8, 12, 16, 8};
  // macOS aligns to 4 (__DARWIN_ALIGN32), so its data follows the
  // 12-byte header; the others align to a long.
  if (t.host == SysHost::kMacos) return {4, 4, 8, 12, 4};
  return {4, 4, 8, 16, 8};
}

// Appends one contract message; false when it does not fit.
bool PutContract(unsigned char* out, int room, int* at, int level, int type, const void* data,
                 int n) {
  int space = Align(16 + n, 8);
  // Tests the length without padding, so the last message may end flush with the buffer: one
  // descriptor needs 20 bytes, fits a room of 20, and *at then stops at 20 instead of 24.
  if (room - *at < 16 + n) return false;
  Put(out, *at, static_cast<unsigned long>(16 + n), 8);
  Put(out, *at + 8, static_cast<unsigned long>(level), 4);
  Put(out, *at + 12, static_cast<unsigned long>(type), 4);
  Copy(out + *at + 16, data, static_cast<size_t>(n));
  *at += space < room - *at ? space : room - *at;
  return true;
}

}  // namespace

int ControlToContract(const SysTable& t, const unsigned char* h, int n, void* contract,
                      int room, bool* truncated, void (*drop)(int fd)) {
  unsigned char* out = static_cast<unsigned char*>(contract);
  CmsgLayout l = HostCmsg(t);
  long sol_socket = HostConstant(t, "SOL_SOCKET", SOL_SOCKET);
  // Message types are read below as unsigned 32-bit values, so a constant of -1 matches none of
  // them.
  long creds = HostConstant(t, "SCM_CREDS", -1);
  long creds2 = HostConstant(t, "SCM_CREDS2", -1);
  int at = 0, written = 0;
  *truncated = false;
  while (n - at >= l.data_at) {
    long len = static_cast<long>(Get(h, at, l.len_width));
    // A length below the header size could leave at where it is and loop forever; one above n - at
    // would read past the buffer. Either ends the walk, keeping what was already converted.
    if (len < l.data_at || len > n - at) break;
    long level = static_cast<long>(Get(h, at + l.level_at, 4));
    long type = static_cast<long>(Get(h, at + l.type_at, 4));
    const unsigned char* data = h + at + l.data_at;
    int dlen = static_cast<int>(len) - l.data_at;
    // Advances before any continue. at may pass n when the last message lacks padding; n - at is
    // then negative and the loop ends.
    at += Align(static_cast<int>(len), l.align);
    if (level != sol_socket) continue;
    bool fits = true;
    if (type == SCM_RIGHTS) {
      // A message is passed on whole or not at all, and none is tried after the first failure. The
      // mask keeps whole 4-byte descriptors: 10 bytes of data count as 8.
      fits = !*truncated && PutContract(out, room, &written, SOL_SOCKET, SCM_RIGHTS, data, dlen & ~3);
      for (int i = 0; !fits && drop && i + 4 <= dlen; i += 4) drop(static_cast<int>(Get(data, i, 4)));
    } else if (*truncated) {
      continue;
    } else if (type == creds || type == creds2) {
      // FreeBSD sockcred: uid, euid, gid, egid, ngroups, groups. NetBSD
      // sockcred: pid first, then the same. FreeBSD sockcred2: version,
      // pid, then the same. The contract's ucred holds pid, uid and gid
      // (the real ones, as Linux passes them).
      int pid_at = -1, uid_at = 0;
      if (type == creds2) pid_at = 4, uid_at = 8;
      if (type == creds && t.host == SysHost::kNetbsd) pid_at = 0, uid_at = 4;
      // The gid lies 8 bytes after the uid, with the euid between them, so 12 bytes from uid_at
      // are needed. A shorter message is skipped without setting *truncated.
      if (dlen < uid_at + 12) continue;
      struct ucred u;
      u.pid = pid_at < 0 ? 0 : static_cast<pid_t>(Get(data, pid_at, 4));
      u.uid = static_cast<uid_t>(Get(data, uid_at, 4));
      u.gid = static_cast<gid_t>(Get(data, uid_at + 8, 4));
      fits = PutContract(out, room, &written, SOL_SOCKET, SCM_CREDENTIALS, &u, sizeof u);
    }
    // Past the first message that did not fit, only descriptors to drop.
    if (!fits) *truncated = true;
  }
  return written;
}

int ControlToHost(const SysTable& t, const void* contract, int n, unsigned char* h, int room) {
  const unsigned char* c = static_cast<const unsigned char*>(contract);
  CmsgLayout l = HostCmsg(t);
  int at = 0, written = 0;
  while (n - at >= 16) {
    long len = static_cast<long>(Get(c, at, 8));
    // Here a malformed length fails the call, where the receiving direction merely stops.
    if (len < 16 || len > n - at) return -EINVAL;
    long level = static_cast<long>(Get(c, at + 8, 4));
    long type = static_cast<long>(Get(c, at + 12, 4));
    if (level != SOL_SOCKET || type != SCM_RIGHTS) return -EINVAL;
    int dlen = static_cast<int>(len) - 16;
    // The padded size must fit, for the last message too. One descriptor takes 16 bytes on macOS
    // (12 + 4) and 24 on the other hosts (16 + 4, rounded up to 8).
    int space = Align(l.data_at + dlen, l.align);
    if (space > room - written) return -EINVAL;
    Zero(h + written, static_cast<size_t>(space));
    Put(h, written, static_cast<unsigned long>(l.data_at + dlen), l.len_width);
    Put(h, written + l.level_at, static_cast<unsigned long>(HostConstant(t, "SOL_SOCKET", 1)), 4);
    Put(h, written + l.type_at, SCM_RIGHTS, 4);
    Copy(h + written + l.data_at, c + at + 16, static_cast<size_t>(dlen));
    written += space;
    at += Align(static_cast<int>(len), 8);
  }
  return written;
}
