// The exchange of a batch with the real kernel, in a network namespace of
// its own (in a child process, so the test's own stays as it was).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "nft/nft_messages.h"
#include "nft/nft_socket.h"

namespace {

int g_stray_count;
void CountStray(const char*, uint32_t) { ++g_stray_count; }

// In a child in a network namespace of its own: our table set up on a
// fresh socket, then BODY, whose return is the child's status. 77 from the
// child (no namespace, no nf_tables) skips the test; EXPLAIN says what the
// other statuses mean.
template <typename Body>
void InOwnNetwork(const char* explain, Body body) {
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
    _exit(body(&s));
  }
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "no nf_tables in a network namespace of our own (root?)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << explain;
}

NftAddr Addr(uint8_t c, uint8_t d) { return NftAddr{4, {198, 18, c, d}}; }

// One batch of exclusive adds of ADDRS, exchanged quietly: the outcomes,
// or false when the exchange itself failed.
bool AddQuietly(NftSocket* s, const std::vector<NftAddr>& addrs, std::vector<int>* errors) {
  std::vector<uint64_t> timeouts(addrs.size(), 0);
  uint32_t begin = s->seq;
  s->out.Clear();
  s->seq = WriteAddElements(&s->out, begin, addrs.data(), timeouts.data(), addrs.size());
  errors->assign(addrs.size(), 0);
  return NftExchangeQuiet(s, begin, static_cast<uint32_t>(addrs.size()), errors->data(),
                          CountStray);
}

// Whether the set holds ADDR: 0 when it does, else the errno.
int Query(NftSocket* s, const NftAddr& addr) {
  uint32_t seq = NftTakeSeqs(s, 1);
  s->out.Clear();
  WriteGetElement(&s->out, seq, addr);
  int error;
  if (!NftAsk(s, seq, &error, CountStray)) return errno;
  return error;
}

// A quiet batch tells only what the kernel refused: a refused add at the
// start, in the middle (two side by side), at the end (the one add that
// asks for an answer) or nowhere. Each refusal is matched to its own add,
// none is left on the socket, and the set then holds what it held before
// (one refusal rolls the whole batch back), or every add when none was
// refused.
TEST(NftExchangeQuiet, RefusalsNameTheirAdds) {
  struct Row {
    const char* name;
    std::vector<int> present;  // of the ten adds, those whose element is there
  } rows[] = {
      {"none", {}},
      {"at the start", {0}},
      {"in the middle", {4, 5}},
      {"at the end", {9}},
      {"at the start, in the middle and at the end", {0, 5, 9}},
      {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  constexpr int kAdds = 10;
  for (size_t r = 0; r < sizeof(rows) / sizeof(rows[0]); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    std::string want, want_set;
    for (int i = 0; i < kAdds; ++i) {
      bool there = false;
      for (int p : row.present) there = there || p == i;
      want += there ? "E" : "0";
      want_set += there || row.present.empty() ? "+" : "-";
    }
    InOwnNetwork("1: the batch's outcomes, 2: the set afterwards, 3: answers left, 4: socket",
                 [&](NftSocket* s) {
      auto c = static_cast<uint8_t>(r);
      std::vector<NftAddr> before, adds;
      for (int p : row.present) before.push_back(Addr(c, static_cast<uint8_t>(p)));
      std::vector<int> errors;
      if (!before.empty()) {
        if (!AddQuietly(s, before, &errors)) return 4;
        for (int e : errors) {
          if (e != 0) return 4;
        }
      }
      for (int i = 0; i < kAdds; ++i) adds.push_back(Addr(c, static_cast<uint8_t>(i)));
      g_stray_count = 0;
      if (!AddQuietly(s, adds, &errors)) return 4;
      std::string got, got_set;
      for (int e : errors) got += e == 0 ? "0" : e == EEXIST ? "E" : "?";
      if (got != want || g_stray_count != 0) return 1;
      char byte;
      if (recv(s->fd, &byte, 1, MSG_DONTWAIT) != -1 || errno != EAGAIN) return 3;
      for (const NftAddr& a : adds) got_set += Query(s, a) == 0 ? "+" : "-";
      return got_set == want_set ? 0 : 2;
    });
  }
}

// A batch whose refusals overflow a small receive queue: the answers that
// were queued before the overflow are still taken, the rest stay
// unanswered (the last add's answer among them, so nothing counts as
// taken), and none is left on the socket for the next exchange. Room for a
// full batch's refusals is what NftRoomForBatch gives.
TEST(NftExchangeQuiet, AnswersQueuedBeforeAnOverflowAreTaken) {
  InOwnNetwork("1: the queued answers were dropped with the lost ones, 2: socket, "
               "3: answers left, 4: with room for the batch, answers were still lost",
               [](NftSocket* s) {
    constexpr size_t kCount = 1024;
    std::vector<NftAddr> addrs(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      addrs[i] = Addr(static_cast<uint8_t>(100 + i / 256), static_cast<uint8_t>(i));
    }
    std::vector<int> errors;
    if (!AddQuietly(s, addrs, &errors)) return 2;
    for (int e : errors) {
      if (e != 0) return 2;
    }
    int small = 1;  // the kernel makes it its minimum
    if (setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)) != 0) return 2;
    g_stray_count = 0;
    if (!AddQuietly(s, addrs, &errors)) return 2;
    size_t refused = 0, unanswered = 0;
    for (int e : errors) {
      refused += e == EEXIST;
      unanswered += e == kNftNoAnswer;
    }
    if (unanswered == 0) return 77;  // the queue did not overflow
    if (refused == 0 || refused + unanswered != kCount) return 1;
    char byte;
    if (recv(s->fd, &byte, 1, MSG_DONTWAIT) != -1 || errno != EAGAIN) return 3;
    NftRoomForBatch(s, kCount);
    if (!AddQuietly(s, addrs, &errors)) return 2;
    for (int e : errors) {
      if (e != EEXIST) return 4;
    }
    return 0;
  });
}

}  // namespace
