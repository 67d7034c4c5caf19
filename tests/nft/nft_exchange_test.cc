// The exchange of a batch with the real kernel, in a network namespace of
// its own (in a child process, so the test's own stays as it was).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "nft/nft_messages.h"
#include "nft/nft_socket.h"

namespace {

int g_stray_count;
void CountStray(const char*, uint32_t) { ++g_stray_count; }

// A batch whose acknowledgements overflow a small receive queue: the
// answers that were queued before the overflow are still taken, the rest
// stay unanswered, and none is left on the socket for the next exchange.
TEST(NftExchange, AnswersQueuedBeforeAnOverflowAreTaken) {
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    NftSocket s;
    if (!NftOpen(&s)) _exit(77);
    uint32_t begin = s.seq;
    s.out.Clear();
    s.seq = WriteSetUp(&s.out, begin);
    int setup[kSetUpRequests];
    if (!NftExchange(&s, begin, kSetUpRequests, setup, CountStray)) _exit(77);
    for (int e : setup) {
      if (e != 0) _exit(77);  // no nf_tables here
    }
    int small = 1;  // the kernel makes it its minimum
    if (setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)) != 0) _exit(2);
    constexpr size_t kCount = 128;
    std::vector<NftAddr> addrs(kCount);
    std::vector<uint64_t> timeouts(kCount, 0);
    for (size_t i = 0; i < kCount; ++i) addrs[i] = NftAddr{4, {198, 18, 2, static_cast<uint8_t>(i)}};
    begin = s.seq;
    s.out.Clear();
    s.seq = WriteAddElements(&s.out, begin, addrs.data(), timeouts.data(), kCount);
    std::vector<int> errors(kCount);
    g_stray_count = 0;
    if (!NftExchange(&s, begin, kCount, errors.data(), CountStray)) _exit(2);
    size_t acked = 0, unanswered = 0;
    for (int e : errors) {
      acked += e == 0;
      unanswered += e == kNftNoAnswer;
    }
    if (unanswered == 0) _exit(77);  // the queue did not overflow
    if (acked == 0 || acked + unanswered != kCount) _exit(1);
    char byte;
    if (recv(s.fd, &byte, 1, MSG_DONTWAIT) != -1 || errno != EAGAIN) _exit(3);
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no nf_tables in a network namespace of our own (root?)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the queued answers were dropped with the lost ones, 2: socket, 3: answers left";
}

}  // namespace
