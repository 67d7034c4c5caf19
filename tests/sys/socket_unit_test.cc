// Sockets on each host: families, the type's flags (macOS sets them with
// fcntl), option levels and names, SO_PASSCRED as LOCAL_CREDS, and
// recvmmsg made of recvmsg where Linux's is missing.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cstring>

#include "sys/calls.h"
#include "tests/sys/calls_table.h"

namespace {

// Checks how socket calls are rewritten for each host, using a fake kernel that records calls and
// plays back queued answers. Calls that map to one host call are compared in a table. The others,
// where one Linux call becomes several or a result has to be converted, get tests of their own
// that queue answers with Answer and then inspect g_kernel.calls in order.
int g_int = 1;

TEST(SysSockets, FamiliesTypesAndOptions) {
  // The columns are Linux, FreeBSD, NetBSD, OpenBSD and macOS; {-1, {}} marks a host that refuses
  // the call and kAny an argument that is not compared. In the first row Linux's 0x80800 is
  // SOCK_CLOEXEC, 0x80000, with SOCK_NONBLOCK, 0x800. macOS gets the bare type 2, as its flags are
  // set by later calls. The lambdas capture nothing, so the option value they point to has to live
  // outside the test.
  CheckCalls({
      {"a datagram socket for the ban requests",
       [] { return SysSocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); },
       {{41, {1, 2 | 0x80800, 0}},
        {97, {1, 2 | 0x30000000, 0}},
        {394, {1, 2 | 0x30000000, 0}},
        {97, {1, 2 | 0xc000, 0}},
        {Mac(97), {1, 2, 0}}},
       0},
      {"an IPv6 socket", [] { return SysSocket(AF_INET6, SOCK_STREAM, 0); },
       {{41, {10, 1, 0}}, {97, {28, 1, 0}}, {394, {24, 1, 0}}, {97, {24, 1, 0}},
        {Mac(97), {30, 1, 0}}}},
      {"the address watch: the routing socket on the BSDs (NetBSD's AF_ROUTE is 34)",
       [] { return SysSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE); },
       {{41, {16, 3, 0}}, {97, {17, 3, 0}}, {394, {34, 3, 0}}, {97, {17, 3, 0}},
        {Mac(97), {17, 3, 0}}}},
      {"netfilter's netlink, which only Linux has",
       [] { return SysSocket(AF_NETLINK, SOCK_RAW, NETLINK_NETFILTER); },
       {{41, {16, 3, 12}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"SO_PASSCRED: LOCAL_CREDS at level 0 on FreeBSD and NetBSD",
       [] { return SysSetsockopt(3, SOL_SOCKET, SO_PASSCRED, &g_int, sizeof g_int); },
       {{54, {3, 1, 16}}, {105, {3, 0, 2}}, {105, {3, 0, 4}}, {-1, {}}, {-1, {}}}},
      {"SO_SNDBUF",
       [] { return SysSetsockopt(3, SOL_SOCKET, SO_SNDBUF, &g_int, sizeof g_int); },
       {{54, {3, 1, 7}}, {105, {3, 0xffff, 0x1001}}, {105, {3, 0xffff, 0x1001}},
        {105, {3, 0xffff, 0x1001}}, {Mac(105), {3, 0xffff, 0x1001}}}},
      {"SO_RCVTIMEO, which NetBSD renumbered for its 64-bit time",
       [] { return SysSetsockopt(3, SOL_SOCKET, SO_RCVTIMEO, &g_int, sizeof g_int); },
       {{54, {3, 1, 20}}, {105, {3, 0xffff, 0x1006}}, {105, {3, 0xffff, 0x100c}},
        {105, {3, 0xffff, 0x1006}}, {Mac(105), {3, 0xffff, 0x1006}}}},
      {"SO_SNDBUFFORCE, Linux's alone",
       [] { return SysSetsockopt(3, SOL_SOCKET, SO_SNDBUFFORCE, &g_int, sizeof g_int); },
       {{54, {3, 1, 32}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"a netlink option",
       [] { return SysSetsockopt(3, SOL_NETLINK, NETLINK_CAP_ACK, &g_int, sizeof g_int); },
       {{54, {3, SOL_NETLINK, NETLINK_CAP_ACK}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"sendto with MSG_DONTWAIT and MSG_NOSIGNAL, no address",
       [] { return SysSendto(3, "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL, nullptr, 0); },
       {{44, {3, kAny, 1, 0x4040, 0, 0}}, {133, {3, kAny, 1, 0x20080, 0, 0}},
        {133, {3, kAny, 1, 0x480, 0, 0}}, {133, {3, kAny, 1, 0x480, 0, 0}},
        {Mac(133), {3, kAny, 1, 0x80080, 0, 0}}}},
      {"epoll, Linux's alone", [] { return SysEpollCreate1(EPOLL_CLOEXEC); },
       {{291, {EPOLL_CLOEXEC}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"close_range of a bounded range, Linux's alone", [] { return SysCloseRange(3, 99, 0); },
       {{436, {3, 99}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
  });
}

// macOS: the socket, then FD_CLOEXEC and O_NONBLOCK by fcntl.
TEST(SysSockets, MacosSetsTheFlagsAfter) {
  PlayHost(SysHost::kMacos);
  Answer(7);
  // The descriptor from the first call must be the result, not what the fcntl calls after it
  // return.
  EXPECT_EQ(SysSocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), 7);
  ASSERT_EQ(g_kernel.calls.size(), 3u);
  EXPECT_EQ(g_kernel.calls[1].number, Mac(92));
  EXPECT_EQ(g_kernel.calls[1].a[1], 2);  // F_SETFD
  EXPECT_EQ(g_kernel.calls[1].a[2], 1);  // FD_CLOEXEC
  EXPECT_EQ(g_kernel.calls[2].a[1], 4);  // F_SETFL
  EXPECT_EQ(g_kernel.calls[2].a[2], 4);  // O_NONBLOCK
  // A failing fcntl closes the socket again.
  PlayHost(SysHost::kMacos);
  Answer(7);
  // The host's 9, EBADF, answers the fcntl.
  Answer(-9);
  EXPECT_EQ(SysSocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0), -EBADF);
  // Without SOCK_NONBLOCK there is just one fcntl, so the calls are socket, fcntl and close. The
  // close keeps descriptor 7 from leaking, since the caller only gets the error and could never
  // close it.
  ASSERT_EQ(g_kernel.calls.size(), 3u);
  EXPECT_EQ(g_kernel.calls[2].number, Mac(6));
  EXPECT_EQ(g_kernel.calls[2].a[0], 7);
}

// SO_ERROR's value is an errno: the host's becomes the contract's.
TEST(SysSockets, SoErrorValue) {
  PlayHost(SysHost::kFreebsd);
  Answer(0, [](const FakeCall& c) {
    // FreeBSD's 61 has to become Linux's 111. The call itself succeeds, so converting only its
    // return value would leave 61 in the caller's hands.
    int e = 61;  // ECONNREFUSED
    memcpy(reinterpret_cast<void*>(c.a[3]), &e, 4);
  });
  int e = 0;
  socklen_t len = sizeof e;
  EXPECT_EQ(SysGetsockopt(3, SOL_SOCKET, SO_ERROR, &e, &len), 0);
  // Linux's SO_ERROR is 4. The layer has to recognise it by that number, both to send the host's
  // own and to know that the value needs converting.
  EXPECT_EQ(OnlyCall().a[2], 0x1007);
  EXPECT_EQ(e, ECONNREFUSED);
}

TEST(SysSockets, RecvmmsgOfRecvmsg) {
  char a[8], b[8], c[8];
  struct iovec iov[3] = {{a, 8}, {b, 8}, {c, 8}};
  struct mmsghdr v[3] = {};
  for (int i = 0; i < 3; ++i) {
    v[i].msg_hdr.msg_iov = &iov[i];
    v[i].msg_hdr.msg_iovlen = 1;
  }
  PlayHost(SysHost::kNetbsd);
  // Answers are used up in order, one for each recvmsg, and a positive one is the length of that
  // message.
  Answer(5);
  Answer(6);
  Answer(-35);  // EAGAIN: the batch ends with two
  // Once something has been received, a later error only ends the batch: the caller gets the
  // count, 2, and not the error.
  EXPECT_EQ(SysRecvmmsg(3, v, 3, MSG_DONTWAIT | MSG_WAITFORONE, nullptr), 2);
  ASSERT_EQ(g_kernel.calls.size(), 3u);
  for (const FakeCall& call : g_kernel.calls) {
    EXPECT_EQ(call.number, 27);
    // Linux's MSG_DONTWAIT is 0x40 and becomes 0x80. MSG_WAITFORONE means nothing to recvmsg and
    // must be gone.
    EXPECT_EQ(call.a[2], 0x80);  // MSG_DONTWAIT, no Linux bits left
  }
  EXPECT_EQ(v[0].msg_len, 5u);
  EXPECT_EQ(v[1].msg_len, 6u);
  // An error on the first is the call's.
  PlayHost(SysHost::kNetbsd);
  Answer(-35);
  // With nothing received there is no count to give, so the host's 35 comes back as Linux's
  // EAGAIN, 11.
  EXPECT_EQ(SysRecvmmsg(3, v, 3, MSG_DONTWAIT, nullptr), -EAGAIN);
  // MSG_WAITFORONE: the first waits, the others do not.
  PlayHost(SysHost::kFreebsd);
  Answer(1);
  Answer(-35);
  EXPECT_EQ(SysRecvmmsg(3, v, 3, MSG_WAITFORONE, nullptr), 1);
  // The first recvmsg has flags 0 and may block. From the second on the layer adds the host's
  // MSG_DONTWAIT itself, or the call would hang waiting for a full batch after one message had
  // come.
  EXPECT_EQ(g_kernel.calls[0].a[2], 0);
  EXPECT_EQ(g_kernel.calls[1].a[2], 0x80);
}

}  // namespace
