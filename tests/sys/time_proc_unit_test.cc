// Time, processes and the calls a host lacks, made of others: clock ids,
// macOS's time from gettimeofday, deadlines where clock_nanosleep is
// missing, fork's child told by rdx, macOS's pipe, uname from sysctl.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <time.h>

#include <cstring>
#include <utility>
#include <vector>

#include "sys/calls.h"
#include "tests/sys/calls_table.h"

namespace {

struct timespec g_ts;

TEST(SysTime, ClockIds) {
  CheckCalls({
      {"CLOCK_MONOTONIC", [] { return SysClockGettime(CLOCK_MONOTONIC, &g_ts); },
       {{228, {1}}, {232, {4}}, {427, {3}}, {87, {3}}, {Mac(116), {kAny, 0, 0}}}},
      {"CLOCK_REALTIME", [] { return SysClockGettime(CLOCK_REALTIME, &g_ts); },
       {{228, {0}}, {232, {0}}, {427, {0}}, {87, {0}}, {Mac(116), {kAny, 0, 0}}}},
      {"a clock the hosts have not", [] { return SysClockGettime(CLOCK_BOOTTIME, &g_ts); },
       {{228, {CLOCK_BOOTTIME}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"a deadline on the realtime clock",
       [] { return SysClockNanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &g_ts, nullptr); },
       {{230, {0, 1}}, {244, {0, 1}}, {477, {0, 1}}, {87, {0}}, {Mac(116), {}}}},
  });
}

// Closing every descriptor from 3 on, as the daemon does at start: the
// host's own call for it, none on macOS (the caller closes one by one),
// and no other range anywhere but Linux.
TEST(SysCloseRange, EveryDescriptorFromOneOn) {
  CheckCalls({
      {"from 3 on", [] { return SysCloseRange(3, ~0u, 0); },
       {{436, {3, ~0u, 0}}, {509, {3}}, {92, {3, 10}}, {287, {3}}, {-1, {}}}},
      {"3 to 9", [] { return SysCloseRange(3, 9, 0); },
       {{436, {3, 9, 0}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
      {"with a flag", [] { return SysCloseRange(3, ~0u, 4); },
       {{436, {3, ~0u, 4}}, {-1, {}}, {-1, {}}, {-1, {}}, {-1, {}}}},
  });
}

// macOS: gettimeofday writes the time, or (older kernels) returns it in
// rax and rdx.
TEST(SysTime, MacosTimeFromGettimeofday) {
  PlayHost(SysHost::kMacos);
  Answer(0, [](const FakeCall& c) {
    struct timeval tv = {1700000000, 250000};
    memcpy(reinterpret_cast<void*>(c.a[0]), &tv, sizeof tv);
  });
  struct timespec ts;
  ASSERT_EQ(SysClockGettime(CLOCK_REALTIME, &ts), 0);
  EXPECT_EQ(ts.tv_sec, 1700000000);
  EXPECT_EQ(ts.tv_nsec, 250000000);
  PlayHost(SysHost::kMacos);
  Answer(1700000001, nullptr, 125);
  ASSERT_EQ(SysClockGettime(CLOCK_MONOTONIC, &ts), 0);
  EXPECT_EQ(ts.tv_sec, 1700000001);
  EXPECT_EQ(ts.tv_nsec, 125000);
}

// OpenBSD: a deadline becomes the time left, by nanosleep; one already
// past sleeps not at all.
TEST(SysTime, DeadlineWithoutClockNanosleep) {
  PlayHost(SysHost::kOpenbsd);
  Answer(0, [](const FakeCall& c) {
    struct timespec now = {100, 900000000};
    memcpy(reinterpret_cast<void*>(c.a[1]), &now, sizeof now);
  });
  struct timespec left = {-1, -1};
  Answer(0, [&](const FakeCall& c) { memcpy(&left, reinterpret_cast<void*>(c.a[0]), sizeof left); });
  struct timespec deadline = {102, 100000000};
  EXPECT_EQ(SysClockNanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr), 0);
  ASSERT_EQ(g_kernel.calls.size(), 2u);
  EXPECT_EQ(g_kernel.calls[0].a[0], 3);  // CLOCK_MONOTONIC
  EXPECT_EQ(g_kernel.calls[1].number, 91);
  EXPECT_EQ(left.tv_sec, 1);
  EXPECT_EQ(left.tv_nsec, 200000000);
  PlayHost(SysHost::kOpenbsd);
  Answer(0, [](const FakeCall& c) {
    struct timespec now = {200, 0};
    memcpy(reinterpret_cast<void*>(c.a[1]), &now, sizeof now);
  });
  EXPECT_EQ(SysClockNanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr), 0);
  EXPECT_EQ(g_kernel.calls.size(), 1u);
  // FreeBSD and NetBSD give the error number as the call's value.
  for (SysHost host : {SysHost::kFreebsd, SysHost::kNetbsd}) {
    PlayHost(host);
    Answer(4);  // EINTR
    EXPECT_EQ(SysClockNanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &deadline, nullptr), -EINTR);
    PlayHost(host);
    Answer(22);
    EXPECT_EQ(SysClockNanosleep(CLOCK_REALTIME, 0, &deadline, nullptr), -EINVAL);
    EXPECT_EQ(OnlyCall().a[1], 0);
  }
  // A kernel without the call (FreeBSD before 11.1) says ENOSYS: the
  // same road then.
  PlayHost(SysHost::kFreebsd);
  Answer(-78);
  Answer(0, [](const FakeCall& c) {
    struct timespec now = {101, 0};
    memcpy(reinterpret_cast<void*>(c.a[1]), &now, sizeof now);
  });
  EXPECT_EQ(SysClockNanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr), 0);
  ASSERT_EQ(g_kernel.calls.size(), 3u);
  EXPECT_EQ(g_kernel.calls[0].number, 244);
  EXPECT_EQ(g_kernel.calls[1].number, 232);
  EXPECT_EQ(g_kernel.calls[1].a[0], 4);
  EXPECT_EQ(g_kernel.calls[2].number, 240);
  // macOS sleeps in select, to the microsecond rounded up.
  PlayHost(SysHost::kMacos);
  struct timeval tv = {-1, -1};
  Answer(0, [&](const FakeCall& c) { memcpy(&tv, reinterpret_cast<void*>(c.a[4]), sizeof tv); });
  struct timespec req = {0, 1500};
  EXPECT_EQ(SysNanosleep(&req, nullptr), 0);
  EXPECT_EQ(OnlyCall().number, Mac(93));
  EXPECT_EQ(tv.tv_sec, 0);
  EXPECT_EQ(tv.tv_usec, 2);
}

// fork: on the BSDs and macOS both processes get a pid in rax; rdx is 1
// in the child.
TEST(SysProcesses, ForkTellsTheChildByRdx) {
  for (SysHost host : {SysHost::kFreebsd, SysHost::kNetbsd, SysHost::kOpenbsd, SysHost::kMacos}) {
    SCOPED_TRACE(HostName(host));
    PlayHost(host);
    Answer(4000, nullptr, 0);
    EXPECT_EQ(SysFork(), 4000);
    PlayHost(host);
    Answer(3999, nullptr, 1);
    EXPECT_EQ(SysFork(), 0);
    PlayHost(host);
    Answer(-35, nullptr, 0);
    EXPECT_EQ(SysFork(), -EAGAIN);
  }
  PlayHost(SysHost::kLinux);
  Answer(0, nullptr, 1);  // rdx is whatever it was: Linux's child has rax 0
  EXPECT_EQ(SysFork(), 0);
  EXPECT_EQ(OnlyCall().number, 57);
}

// macOS's pipe: both descriptors back in rax and rdx, the flags by fcntl.
TEST(SysProcesses, MacosPipe) {
  PlayHost(SysHost::kMacos);
  Answer(5, nullptr, 6);
  int fds[2] = {-1, -1};
  EXPECT_EQ(SysPipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(fds[0], 5);
  EXPECT_EQ(fds[1], 6);
  ASSERT_EQ(g_kernel.calls.size(), 3u);
  EXPECT_EQ(g_kernel.calls[0].number, Mac(42));
  EXPECT_EQ(g_kernel.calls[1].a[0], 5);
  EXPECT_EQ(g_kernel.calls[2].a[0], 6);
  EXPECT_EQ(g_kernel.calls[2].a[1], 2);  // F_SETFD
  PlayHost(SysHost::kFreebsd);
  EXPECT_EQ(SysPipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  EXPECT_EQ(OnlyCall().number, 542);
  EXPECT_EQ(OnlyCall().a[1], 0x100004);
}

// uname on the BSDs: sysctl's kern.ostype, kern.hostname, kern.osrelease,
// kern.version and hw.machine.
TEST(SysProcesses, UnameFromSysctl) {
  PlayHost(SysHost::kNetbsd);
  const char* answers[] = {"NetBSD", "gate", "10.0", "NetBSD 10.0 (GENERIC)", "amd64"};
  const int mibs[][2] = {{1, 1}, {1, 10}, {1, 2}, {1, 4}, {6, 1}};
  std::vector<std::pair<int, int>> asked;
  for (const char* text : answers) {
    Answer(0, [text, &asked](const FakeCall& c) {
      const int* mib = reinterpret_cast<const int*>(c.a[0]);
      asked.emplace_back(mib[0], mib[1]);
      size_t n = strlen(text);
      size_t* len = reinterpret_cast<size_t*>(c.a[3]);
      ASSERT_GT(*len, n);
      memcpy(reinterpret_cast<void*>(c.a[2]), text, n);
      *len = n;
    });
  }
  struct utsname u;
  ASSERT_EQ(SysUname(&u), 0);
  ASSERT_EQ(g_kernel.calls.size(), 5u);
  ASSERT_EQ(asked.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(g_kernel.calls[i].number, 202);
    EXPECT_EQ(g_kernel.calls[i].a[1], 2);
    EXPECT_EQ(asked[i], std::make_pair(mibs[i][0], mibs[i][1]));
  }
  EXPECT_STREQ(u.sysname, "NetBSD");
  EXPECT_STREQ(u.nodename, "gate");
  EXPECT_STREQ(u.release, "10.0");
  EXPECT_STREQ(u.version, "NetBSD 10.0 (GENERIC)");
  EXPECT_STREQ(u.machine, "amd64");
  // A kernel that says nothing still gets the host's name.
  PlayHost(SysHost::kFreebsd);
  for (int i = 0; i < 5; ++i) Answer(-2);
  ASSERT_EQ(SysUname(&u), 0);
  EXPECT_STREQ(u.sysname, "FreeBSD");
  EXPECT_STREQ(u.machine, "amd64");
}

}  // namespace
