// Structures between the host's layout and the contract's: struct stat,
// struct flock, socket addresses and the control messages of recvmsg,
// with each host's offsets written here as research/bsd-abi.md gives them.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "sys/calls.h"
#include "tests/sys/fake_raw.h"

namespace {

// Copies the low width bytes of v to byte offset at, low byte first as on a little-endian machine;
// width is at most 8. Put(st, 24, 0100640, 2) writes a0 81 and leaves the bytes from 26 on alone.
// memcpy makes unaligned offsets no concern.
void Put(void* p, int at, unsigned long v, int width) {
  memcpy(static_cast<unsigned char*>(p) + at, &v, static_cast<size_t>(width));
}

// v starts at 0, so a field narrower than 8 bytes comes back zero-extended, never with a sign.
unsigned long Get(const void* p, int at, int width) {
  unsigned long v = 0;
  memcpy(&v, static_cast<const unsigned char*>(p) + at, static_cast<size_t>(width));
  return v;
}

// Where each field of the host's struct stat is (bsd-abi.md section 7).
struct StatOffsets {
  SysHost host;
  // A name is a byte offset, and name_w the field's width where the hosts disagree on it. atim,
  // mtim and ctim point at the seconds; the nanoseconds follow 8 bytes later.
  int dev, dev_w, ino, nlink, nlink_w, mode, mode_w, uid, gid, atim, mtim, ctim, size, blocks,
      blksize;
};

TEST(SysStructs, StatFromEachHostsLayout) {
  // The numbers go by position. In FreeBSD's row dev is at 0 in 8 bytes, ino at 8, nlink at 16 in
  // 8, mode at 24 in 2, uid at 28 and so on; a field inserted into StatOffsets shifts those after
  // it.
  const StatOffsets hosts[] = {
      {SysHost::kFreebsd, 0, 8, 8, 16, 8, 24, 2, 28, 32, 48, 64, 80, 112, 120, 128},
      {SysHost::kNetbsd, 0, 8, 16, 24, 4, 8, 4, 28, 32, 48, 64, 80, 112, 120, 128},
      {SysHost::kOpenbsd, 4, 4, 8, 16, 4, 0, 4, 20, 24, 32, 48, 64, 80, 88, 96},
      {SysHost::kMacos, 0, 4, 8, 6, 2, 4, 2, 16, 20, 32, 48, 64, 96, 104, 112},
  };
  for (const StatOffsets& o : hosts) {
    SCOPED_TRACE(HostName(o.host));
    PlayHost(o.host);
    Answer(0, [&](const FakeCall& c) {
      void* st = reinterpret_cast<void*>(c.a[1]);
      Put(st, o.dev, 0x801, o.dev_w);
      Put(st, o.ino, 123456789, 8);
      Put(st, o.nlink, 3, o.nlink_w);
      // macOS keeps the 2-byte mode at 4 and the 2-byte nlink at 6, so a conversion that read 4
      // bytes for the mode would get 0x381a0 and not 0x81a0.
      Put(st, o.mode, 0100640, o.mode_w);
      Put(st, o.uid, 1000, 4);
      Put(st, o.gid, 27, 4);
      Put(st, o.atim, 1700000001, 8);
      Put(st, o.atim + 8, 5, 8);
      Put(st, o.mtim, 1700000002, 8);
      Put(st, o.mtim + 8, 6, 8);
      Put(st, o.ctim, 1700000003, 8);
      Put(st, o.size, 1 << 20, 8);
      Put(st, o.blocks, 2048, 8);
      Put(st, o.blksize, 4096, 4);
    });
    struct stat st;
    // A fill other than zero, so a field the conversion forgets shows up as all ones.
    memset(&st, 0xff, sizeof st);
    ASSERT_EQ(SysFstat(3, &st), 0);
    EXPECT_EQ(st.st_dev, 0x801u);
    EXPECT_EQ(st.st_ino, 123456789u);
    EXPECT_EQ(st.st_nlink, 3u);
    EXPECT_EQ(st.st_mode, 0100640u);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 27u);
    EXPECT_EQ(st.st_atim.tv_sec, 1700000001);
    EXPECT_EQ(st.st_atim.tv_nsec, 5);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000002);
    EXPECT_EQ(st.st_mtim.tv_nsec, 6);
    EXPECT_EQ(st.st_ctim.tv_sec, 1700000003);
    EXPECT_EQ(st.st_size, 1 << 20);
    EXPECT_EQ(st.st_blocks, 2048);
    EXPECT_EQ(st.st_blksize, 4096);
    // The fake never writes an rdev, so 0 means that neither the fill nor leftover bytes of the
    // host's buffer got through.
    EXPECT_EQ(st.st_rdev, 0u);
  }
}

// struct flock: l_start 0, l_len 8, l_pid 16, l_type 20, l_whence 22 on
// every BSD (FreeBSD's l_sysid after), with F_RDLCK 1, F_UNLCK 2,
// F_WRLCK 3; F_GETLK, F_SETLK, F_SETLKW are 11-13 on FreeBSD, 7-9 on the
// others.
TEST(SysStructs, FlockBothWays) {
  const struct {
    SysHost host;
    long setlk, getlk;
  } hosts[] = {
      {SysHost::kFreebsd, 12, 11},
      {SysHost::kNetbsd, 8, 7},
      {SysHost::kOpenbsd, 8, 7},
      {SysHost::kMacos, 8, 7},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(HostName(h.host));
    PlayHost(h.host);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 10;
    fl.l_len = 20;
    Answer(0, [](const FakeCall& c) {
      const void* b = reinterpret_cast<const void*>(c.a[2]);
      EXPECT_EQ(Get(b, 0, 8), 10u);
      EXPECT_EQ(Get(b, 8, 8), 20u);
      // The contract's F_WRLCK is 1, which on these hosts means F_RDLCK; passed on untranslated,
      // it would take a read lock.
      EXPECT_EQ(Get(b, 20, 2), 3u);  // F_WRLCK
      EXPECT_EQ(Get(b, 22, 2), 0u);
    });
    EXPECT_EQ(SysFcntl(4, F_SETLK, reinterpret_cast<unsigned long>(&fl)), 0);
    EXPECT_EQ(g_kernel.calls.back().a[1], h.setlk);
    // The holder's lock, as F_GETLK reports it.
    Answer(0, [](const FakeCall& c) {
      void* b = reinterpret_cast<void*>(c.a[2]);
      Put(b, 16, 4321, 4);
      Put(b, 20, 1, 2);  // F_RDLCK
    });
    EXPECT_EQ(SysFcntl(4, F_GETLK, reinterpret_cast<unsigned long>(&fl)), 0);
    EXPECT_EQ(g_kernel.calls.back().a[1], h.getlk);
    EXPECT_EQ(fl.l_type, F_RDLCK);
    EXPECT_EQ(fl.l_pid, 4321);
    // F_UNLCK is 2 in both numberings, so this value has to survive the mapping unchanged.
    Answer(0, [](const FakeCall& c) { Put(reinterpret_cast<void*>(c.a[2]), 20, 2, 2); });
    EXPECT_EQ(SysFcntl(4, F_GETLK, reinterpret_cast<unsigned long>(&fl)), 0);
    EXPECT_EQ(fl.l_type, F_UNLCK);
  }
}

// bind's address: sa_len and a one-byte family on the BSDs and macOS,
// sockaddr_un cut to their 106 bytes.
TEST(SysStructs, SockaddrToTheHost) {
  struct sockaddr_un un = {};
  un.sun_family = AF_UNIX;
  strcpy(un.sun_path, "/run/dropmoat.sock");
  struct sockaddr_in6 in6 = {};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(53);
  in6.sin6_addr.s6_addr[15] = 1;
  // AF_INET6 as each host numbers it, in the order of kAllHosts.
  const long inet6[5] = {AF_INET6, 28, 24, 24, 30};
  for (int h = 0; h < 5; ++h) {
    SysHost host = kAllHosts[h];
    SCOPED_TRACE(HostName(host));
    bool sa_len = host != SysHost::kLinux;
    PlayHost(host);
    std::string seen;
    Answer(0, [&](const FakeCall& c) {
      // Copied while the call runs, since the converted address need not outlive it.
      seen.assign(reinterpret_cast<const char*>(c.a[1]), static_cast<size_t>(c.a[2]));
    });
    EXPECT_EQ(SysBind(3, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    // 2 bytes of header and a path of 104 make 106; the contract's path of 108 makes 110. The tail
    // can be cut because the path and its terminator take only 19.
    ASSERT_EQ(seen.size(), sa_len ? 106u : sizeof un);
    EXPECT_EQ(seen.substr(2, 19), std::string("/run/dropmoat.sock\0", 19));
    if (sa_len) {
      EXPECT_EQ(seen[0], 106);
      EXPECT_EQ(seen[1], 1);
    }
    Answer(0, [&](const FakeCall& c) {
      seen.assign(reinterpret_cast<const char*>(c.a[1]), static_cast<size_t>(c.a[2]));
    });
    EXPECT_EQ(SysConnect(3, reinterpret_cast<sockaddr*>(&in6), sizeof in6), 0);
    ASSERT_EQ(seen.size(), 28u);
    // The BSDs' family is the single byte at 1, Linux's the 16-bit word at 0.
    EXPECT_EQ(sa_len ? seen[1] : Get(seen.data(), 0, 2), static_cast<unsigned long>(inet6[h]));
    if (sa_len) {
      EXPECT_EQ(seen[0], 28);
    }
    EXPECT_EQ(Get(seen.data(), 2, 2), htons(53));
    EXPECT_EQ(seen[23], 1);
  }
}

TEST(SysStructs, SockaddrTooLongForTheHost) {
  struct sockaddr_un un = {};
  un.sun_family = AF_UNIX;
  memset(un.sun_path, 'x', 105);  // fits Linux's 108, not the BSDs' 104
  for (SysHost host : {SysHost::kFreebsd, SysHost::kMacos}) {
    PlayHost(host);
    // No answer is scripted, as the address must be turned down before any raw call; cutting the
    // path to 104 would bind another name.
    EXPECT_EQ(SysBind(3, reinterpret_cast<sockaddr*>(&un), sizeof un), -EINVAL);
    EXPECT_TRUE(g_kernel.calls.empty());
  }
  struct sockaddr sa = {};
  sa.sa_family = AF_PACKET;
  PlayHost(SysHost::kNetbsd);
  EXPECT_EQ(SysBind(3, &sa, sizeof sa), -EAFNOSUPPORT);
}

// recvfrom's sender: the host's sa_len form back into the contract's.
TEST(SysStructs, SockaddrFromTheHost) {
  for (SysHost host : {SysHost::kFreebsd, SysHost::kNetbsd, SysHost::kOpenbsd, SysHost::kMacos}) {
    SCOPED_TRACE(HostName(host));
    PlayHost(host);
    Answer(5, [](const FakeCall& c) {
      unsigned char* sa = reinterpret_cast<unsigned char*>(c.a[4]);
      // Length byte 12, family 1, 8 characters of path and 2 zeros. Read as the contract's 16-bit
      // family, the first two bytes would be 0x010c = 268.
      const char path[12] = {12, 1, '/', 't', 'm', 'p', '/', 'c', 'l', 'i', 0, 0};
      memcpy(sa, path, sizeof path);
      Put(reinterpret_cast<void*>(c.a[5]), 0, 12, 4);
    });
    char buf[8];
    struct sockaddr_un from;
    memset(&from, 0xee, sizeof from);
    socklen_t len = sizeof from;
    EXPECT_EQ(SysRecvfrom(3, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len), 5);
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(from.sun_family, AF_UNIX);
    EXPECT_EQ(std::string(from.sun_path, 8), "/tmp/cli");
    EXPECT_EQ(g_kernel.calls.back().a[3], 0x80);  // MSG_DONTWAIT
  }
}

// A host control message: the header (length width, level, type) and its
// data where that host puts it.
std::string HostCmsg(SysHost host, int level, int type, const std::string& data) {
  bool mac = host == SysHost::kMacos;
  // The 12 bytes of header are rounded up to 8-byte alignment on the BSDs, giving 16; macOS aligns
  // to 4 and the data follows directly.
  int at = mac ? 12 : 16, align = mac ? 4 : 8;
  size_t len = static_cast<size_t>(at) + data.size();
  // The string takes in the trailing padding so that messages can be joined end to end. Five words
  // make 16 + 20 = 36, rounded to 40; the length field keeps the 36.
  std::string m((len + static_cast<size_t>(align) - 1) & ~static_cast<size_t>(align - 1), '\0');
  Put(&m[0], 0, len, 4);
  Put(&m[0], 4, static_cast<unsigned long>(level), 4);
  Put(&m[0], 8, static_cast<unsigned long>(type), 4);
  memcpy(&m[static_cast<size_t>(at)], data.data(), data.size());
  return m;
}

std::string Words(std::initializer_list<unsigned> w) {
  std::string s;
  for (unsigned v : w) s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

struct ControlCase {
  const char* name;
  SysHost host;
  std::string host_control;  // what the kernel hands over
  size_t room;               // the program's control buffer
  bool want_creds;
  struct ucred creds;
  std::string want_fds;      // the descriptors of SCM_RIGHTS, if any
  bool truncated;
};

TEST(SysStructs, ControlMessagesOfRecvmsg) {
  // 0xffff is SOL_SOCKET on these hosts. The first two cases have a real uid of 1000 beside an
  // effective 0, and the real ids are the ones expected; a host that sends no pid yields pid 0. In
  // the case that does not fit, the contract's message needs 16 + 12 = 28 bytes and the program
  // offers 16, so nothing is handed over and MSG_CTRUNC is set.
  const ControlCase cases[] = {
      {"FreeBSD sockcred: uid euid gid egid ngroups groups, no pid", SysHost::kFreebsd,
       HostCmsg(SysHost::kFreebsd, 0xffff, 3, Words({1000, 0, 100, 0, 2, 100, 27})), 64, true,
       {0, 1000, 100}, "", false},
      {"FreeBSD sockcred2: version, pid, then the same", SysHost::kFreebsd,
       HostCmsg(SysHost::kFreebsd, 0xffff, 8, Words({0, 777, 1000, 0, 100, 0, 1, 100})), 64,
       true, {777, 1000, 100}, "", false},
      {"NetBSD sockcred: the pid first", SysHost::kNetbsd,
       HostCmsg(SysHost::kNetbsd, 0xffff, 0x10, Words({4242, 1001, 1001, 50, 50, 1, 50})), 64,
       true, {4242, 1001, 50}, "", false},
      {"NetBSD's old 0x04 is not read as credentials", SysHost::kNetbsd,
       HostCmsg(SysHost::kNetbsd, 0xffff, 0x04, Words({1001, 1001, 50, 50, 1, 50})), 64, false,
       {}, "", false},
      {"descriptors and credentials together", SysHost::kFreebsd,
       HostCmsg(SysHost::kFreebsd, 0xffff, 1, Words({5, 6})) +
           HostCmsg(SysHost::kFreebsd, 0xffff, 3, Words({0, 0, 0, 0, 0})),
       64, true, {0, 0, 0}, Words({5, 6}), false},
      {"macOS descriptors after a 12-byte header", SysHost::kMacos,
       HostCmsg(SysHost::kMacos, 0xffff, 1, Words({9})), 64, false, {}, Words({9}), false},
      {"OpenBSD descriptors", SysHost::kOpenbsd,
       HostCmsg(SysHost::kOpenbsd, 0xffff, 1, Words({7})), 64, false, {}, Words({7}), false},
      {"credentials that do not fit the program's buffer", SysHost::kNetbsd,
       HostCmsg(SysHost::kNetbsd, 0xffff, 0x10, Words({1, 2, 2, 3, 3, 0})), 16, false, {}, "",
       true},
      {"another level's message is left out", SysHost::kFreebsd,
       HostCmsg(SysHost::kFreebsd, 0, 1, Words({5})), 64, false, {}, "", false},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    PlayHost(c.host);
    Answer(3, [&](const FakeCall& call) {
      unsigned char* m = reinterpret_cast<unsigned char*>(call.a[1]);
      // The host's msghdr has the control pointer at 32, its length at 40 and the flags at 44, the
      // last two as 4-byte ints.
      void* control = reinterpret_cast<void*>(Get(m, 32, 8));
      ASSERT_NE(control, nullptr);
      // The room offered is the layer's own, not the program's: NetBSD's message of 40 bytes has
      // to fit though the program gave 16.
      ASSERT_GE(Get(m, 40, 4), c.host_control.size());
      memcpy(control, c.host_control.data(), c.host_control.size());
      Put(m, 40, c.host_control.size(), 4);
      Put(m, 44, 0x10, 4);  // MSG_TRUNC, the host's
    });
    char data[4];
    struct iovec iov = {data, sizeof data};
    alignas(8) unsigned char control[64];
    struct msghdr m = {};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = c.room;
    ASSERT_EQ(SysRecvmsg(3, &m, 0), 3);
    // The host's 0x10 becomes the contract's MSG_TRUNC, and MSG_CTRUNC must come from the
    // conversion, as the fake never sets it.
    EXPECT_EQ(m.msg_flags, MSG_TRUNC | (c.truncated ? MSG_CTRUNC : 0));
    bool creds = false;
    std::string fds;
    for (struct cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
      ASSERT_EQ(h->cmsg_level, SOL_SOCKET);
      if (h->cmsg_type == SCM_CREDENTIALS) {
        ASSERT_EQ(h->cmsg_len, CMSG_LEN(sizeof(struct ucred)));
        struct ucred u;
        memcpy(&u, CMSG_DATA(h), sizeof u);
        EXPECT_EQ(u.pid, c.creds.pid);
        EXPECT_EQ(u.uid, c.creds.uid);
        EXPECT_EQ(u.gid, c.creds.gid);
        creds = true;
      } else {
        ASSERT_EQ(h->cmsg_type, SCM_RIGHTS);
        // cmsg_len includes the header, so two descriptors leave 24 - 16 = 8 bytes.
        fds.append(reinterpret_cast<const char*>(CMSG_DATA(h)), h->cmsg_len - CMSG_LEN(0));
      }
    }
    EXPECT_EQ(creds, c.want_creds);
    EXPECT_EQ(fds, c.want_fds);
  }
}

// Descriptors that do not fit the program's buffer were installed by the
// kernel all the same: they are closed, and MSG_CTRUNC says so.
TEST(SysStructs, DescriptorsThatDoNotFitAreClosed) {
  PlayHost(SysHost::kFreebsd);
  // The credentials come first and use up the program's 32 bytes, so nothing remains for the
  // descriptors 5 and 6.
  std::string host = HostCmsg(SysHost::kFreebsd, 0xffff, 3, Words({0, 0, 0, 0, 0})) +
                     HostCmsg(SysHost::kFreebsd, 0xffff, 1, Words({5, 6}));
  // Just one answer: the two closes that follow find the queue empty and get 0.
  Answer(1, [&](const FakeCall& call) {
    unsigned char* m = reinterpret_cast<unsigned char*>(call.a[1]);
    memcpy(reinterpret_cast<void*>(Get(m, 32, 8)), host.data(), host.size());
    Put(m, 40, host.size(), 4);
  });
  char data[1];
  struct iovec iov = {data, 1};
  alignas(8) unsigned char control[CMSG_SPACE(sizeof(struct ucred))];
  struct msghdr m = {};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ASSERT_EQ(SysRecvmsg(3, &m, 0), 1);
  EXPECT_EQ(m.msg_flags, MSG_CTRUNC);
  EXPECT_EQ(m.msg_controllen, CMSG_SPACE(sizeof(struct ucred)));
  // The recvmsg and one close for each descriptor. Without the closes they would stay open in the
  // process with nobody knowing their numbers.
  ASSERT_EQ(g_kernel.calls.size(), 3u);
  EXPECT_EQ(g_kernel.calls[1].number, 6);  // close
  EXPECT_EQ(g_kernel.calls[1].a[0], 5);
  EXPECT_EQ(g_kernel.calls[2].a[0], 6);
}

// sendmsg's SCM_RIGHTS in the host's layout.
TEST(SysStructs, ControlMessagesOfSendmsg) {
  for (SysHost host : {SysHost::kFreebsd, SysHost::kMacos}) {
    SCOPED_TRACE(HostName(host));
    PlayHost(host);
    std::string seen;
    Answer(1, [&](const FakeCall& call) {
      const unsigned char* m = reinterpret_cast<const unsigned char*>(call.a[1]);
      seen.assign(reinterpret_cast<const char*>(Get(m, 32, 8)), Get(m, 40, 4));
      EXPECT_EQ(Get(m, 24, 4), 1u);  // msg_iovlen, an int
    });
    alignas(8) unsigned char control[CMSG_SPACE(sizeof(int))];
    struct msghdr m = {};
    char byte = 'x';
    struct iovec iov = {&byte, 1};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    struct cmsghdr* h = CMSG_FIRSTHDR(&m);
    h->cmsg_len = CMSG_LEN(sizeof(int));
    h->cmsg_level = SOL_SOCKET;
    h->cmsg_type = SCM_RIGHTS;
    int fd = 11;
    memcpy(CMSG_DATA(h), &fd, sizeof fd);
    EXPECT_EQ(SysSendmsg(3, &m, MSG_NOSIGNAL), 1);
    // Padding is compared too, and HostCmsg zeroes it, so the conversion must not let stray bytes
    // through. FreeBSD's message is 16 + 4 = 20 bytes rounded to 24, macOS's 12 + 4 = 16.
    EXPECT_EQ(seen, HostCmsg(host, 0xffff, 1, Words({11})));
  }
}

}  // namespace
