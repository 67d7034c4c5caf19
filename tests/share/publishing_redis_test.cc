// The search for lost replies against a real redis-server, started by the
// test on a Unix socket in a directory of its own: the XADDs the
// publishing side queued go to the server with their replies thrown away,
// as a connection that broke loses them, and the search's own XREADs are
// answered by the server, so the replies have the shape a server really
// gives them, in more than one batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "share/ban_entry.h"
#include "share/publishing.h"
#include "share/share_loop.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/share/resp.h"

namespace {

constexpr int64_t kNow = 1700000000000;

class RealRedis : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system("command -v redis-server >/dev/null") != 0) GTEST_SKIP() << "no redis-server";
    tmp_ = std::make_unique<TempDir>("dropmoat-redis");
    dir_ = tmp_->path();
    std::string sock = dir_ + "/redis.sock";
    pid_ = fork();
    ASSERT_NE(pid_, -1);
    if (pid_ == 0) {
      execlp("redis-server", "redis-server", "--port", "0", "--unixsocket", sock.c_str(),
             "--save", "", "--appendonly", "no", "--dir", dir_.c_str(), "--logfile",
             (dir_ + "/log").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !ctx_; ++i) {
      redisContext* c = redisConnectUnix(sock.c_str());
      if (c && !c->err) {
        ctx_ = c;
      } else {
        if (c) redisFree(c);
        usleep(25000);
      }
    }
    ASSERT_NE(ctx_, nullptr) << "redis-server did not start";
  }

  void TearDown() override {
    if (ctx_) redisFree(ctx_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  redisReply* Run(const std::vector<std::string>& argv) {
    std::vector<const char*> ptrs;
    std::vector<size_t> lens;
    for (const std::string& a : argv) {
      ptrs.push_back(a.data());
      lens.push_back(a.size());
    }
    return static_cast<redisReply*>(
        redisCommandArgv(ctx_, static_cast<int>(argv.size()), ptrs.data(), lens.data()));
  }

  // Sends the commands without waiting for each reply, then throws the
  // replies away: what a connection that broke never read.
  void RunAndLose(const std::vector<std::vector<std::string>>& commands) {
    for (const auto& argv : commands) {
      std::vector<const char*> ptrs;
      std::vector<size_t> lens;
      for (const std::string& a : argv) {
        ptrs.push_back(a.data());
        lens.push_back(a.size());
      }
      ASSERT_EQ(redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), ptrs.data(),
                                       lens.data()),
                REDIS_OK);
    }
    for (size_t i = 0; i < commands.size(); ++i) {
      void* reply = nullptr;
      ASSERT_EQ(redisGetReply(ctx_, &reply), REDIS_OK);
      ASSERT_NE(static_cast<redisReply*>(reply)->type, REDIS_REPLY_ERROR)
          << static_cast<redisReply*>(reply)->str;
      freeReplyObject(reply);
    }
  }

  std::unique_ptr<TempDir> tmp_;  // made in SetUp, after the skip
  std::string dir_;
  pid_t pid_ = -1;
  redisContext* ctx_ = nullptr;
};

Ban Copy(unsigned char last_octet) {
  Ban b;
  b.addr[0] = 198;
  b.addr[1] = 51;
  b.addr[2] = 100;
  b.addr[3] = last_octet;
  b.len = 4;
  return b;
}

// Of four XADDs sent on a connection that broke, three reached this host's
// stream behind more than a batch of entries of earlier runs and entries
// that are no ban. The search finds the three and sends only the fourth
// again: each ban of this run is in the stream once.
TEST_F(RealRedis, LostReplySearchSendsOnlyWhatIsMissing) {
  g_config = ShareConfig{};
  g_config.key = "dropmoat:bans";
  g_config.host = "h1";
  g_config.maxlen = 100000;
  g_config.queue_max = 100;
  g_pub = RedisConn{};
  g_pub.state = RedisConn::kUp;
  g_queue.clear();
  g_sent.clear();
  g_doubt.clear();
  g_scanning = false;
  g_acked_id = "0-0";
  g_run = "r";
  g_next_n = 0;
  g_dropped = 0;
  g_refusals = 0;
  g_hold_until_ms = 0;
  g_pub_failure_told = false;

  // Entries of an earlier run, one batch and more of them, and some that
  // are no ban.
  const std::string key = StreamKey("h1");
  std::vector<std::vector<std::string>> others;
  for (int i = 0; i < kBatch + 200; ++i) {
    Ban b = Copy(static_cast<unsigned char>(i));
    b.key = "x:" + std::to_string(i);
    others.push_back(XaddArgv(key, g_config.maxlen, b));
    if (i % 100 == 7) others.push_back({"XADD", key, "*", "junk", std::to_string(i)});
  }
  RunAndLose(others);

  for (unsigned char i = 0; i < 4; ++i) QueueCopy(Copy(i), kNow);
  SendXadds(kNow);
  std::vector<std::vector<std::string>> xadds = Commands(g_pub.out);
  ASSERT_EQ(xadds.size(), 4u);
  RunAndLose({xadds[0], xadds[1], xadds[3]});

  WriteCapture capture(2);
  PubDown("connection reset", kNow);
  g_pub.state = RedisConn::kUp;
  PubConnected(kNow);
  int rounds = 0;
  while (g_scanning && rounds < 10) {
    ++rounds;
    std::vector<std::vector<std::string>> asked = Commands(g_pub.out);
    g_pub.out.clear();
    g_pub.tags.clear();
    ASSERT_EQ(asked.size(), 1u);
    redisReply* reply = Run(asked[0]);
    ASSERT_NE(reply, nullptr);
    std::string why;
    EXPECT_TRUE(TakePubReply({kTagScan, reply}, kNow, &why)) << why;
    freeReplyObject(reply);
  }
  capture.Finish();
  EXPECT_FALSE(g_scanning);
  EXPECT_GE(rounds, 2);  // the entries came in more than one batch
  ASSERT_EQ(g_queue.size(), 1u);
  EXPECT_EQ(g_queue.front().key, "r:2");

  SendXadds(kNow);
  RunAndLose(Commands(g_pub.out));
  redisReply* all = Run({"XRANGE", key, "-", "+"});
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->type, REDIS_REPLY_ARRAY);
  std::map<std::string, int> ours;
  for (size_t i = 0; i < all->elements; ++i) {
    std::string id;
    Ban b;
    if (BanFromEntry(all->element[i], &id, &b) && b.key.rfind("r:", 0) == 0) ++ours[b.key];
  }
  freeReplyObject(all);
  EXPECT_EQ(ours, (std::map<std::string, int>{{"r:0", 1}, {"r:1", 1}, {"r:2", 1}, {"r:3", 1}}));
}

}  // namespace
