// The publishing side without a network: copies queued against the bound,
// and the search for bans whose replies were lost fed with replies written
// as the server sends them. What the side asks of the server is read back
// from the connection's queued bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "share/ban_entry.h"
#include "share/publishing.h"
#include "share/share_loop.h"
#include "tests/support/capture.h"
#include "tests/share/resp.h"

namespace {

constexpr int64_t kNow = 1700000000000;

// A fresh publishing side of host h1, run r, whose connection is up.
void FreshPublishing(size_t queue_max) {
  g_config = ShareConfig{};
  g_config.key = "dropmoat:bans";
  g_config.host = "h1";
  g_config.maxlen = 1000;
  g_config.queue_max = queue_max;
  g_pub = RedisConn{};
  g_pub.state = RedisConn::kUp;
  g_queue.clear();
  g_sent.clear();
  g_doubt.clear();
  g_scanning = false;
  g_scan_from.clear();
  g_acked_id = "0-0";
  g_run = "r";
  g_next_n = 0;
  g_dropped = 0;
  g_refusals = 0;
  g_hold_until_ms = 0;
  g_pub_failure_told = false;
}

Ban Copy(unsigned char last_octet) {
  Ban b;
  b.addr[0] = 192;
  b.addr[1] = 0;
  b.addr[2] = 2;
  b.addr[3] = last_octet;
  b.len = 4;
  return b;
}

// A ban of host h1 with KEY, as sent earlier.
Ban Ours(const std::string& key) {
  Ban b = Copy(1);
  b.host = "h1";
  b.key = key;
  b.time_ms = kNow;
  return b;
}

std::vector<std::string> Keys(const std::deque<Ban>& bans) {
  std::vector<std::string> keys;
  for (const Ban& b : bans) keys.push_back(b.key);
  return keys;
}

std::vector<std::string> Keys(const std::vector<Ban>& bans) {
  return Keys(std::deque<Ban>(bans.begin(), bans.end()));
}

std::string Text(WriteCapture* capture) {
  std::string text;
  for (const std::string& w : capture->Finish()) text += w;
  return text;
}

// An entry as an XADD of ours puts it in our stream.
std::string Entry(const std::string& id, const std::string& key) {
  return EntryResp(id, {"addr", "192.0.2.1", "secs", "0", "time", "1", "key", key});
}

// An XREAD reply of ENTRIES (RESP texts) from our stream.
std::string XreadReply(const std::vector<std::string>& entries) {
  std::string out = "*1\r\n*2\r\n" + Bulk("dropmoat:bans:h1") + "*" +
                    std::to_string(entries.size()) + "\r\n";
  for (const std::string& e : entries) out += e;
  return out;
}

void Scan(const std::string& resp) {
  redisReply* r = Parse(resp);
  ASSERT_NE(r, nullptr);
  TakeScan(r, kNow);
  freeReplyObject(r);
}

const std::vector<std::string> kScanFrom(const std::string& id) {
  return {"XREAD", "COUNT", "1000", "STREAMS", "dropmoat:bans:h1", id};
}

// With N bans waiting the queue is full, not over: the Nth copy is kept,
// the N+1th drops the oldest queued one and says so once; later drops are
// only counted, and the first XADD that goes through tells how many.
TEST(QueueCopy, DropsTheOldestPastTheBound) {
  constexpr size_t kMax = 3;
  FreshPublishing(kMax);
  WriteCapture capture(2);
  for (unsigned char i = 0; i < kMax; ++i) QueueCopy(Copy(i), kNow + i);
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:0", "r:1", "r:2"}));
  EXPECT_EQ(g_dropped, 0u);
  EXPECT_EQ(Text(&capture), "");

  WriteCapture capture2(2);
  QueueCopy(Copy(3), kNow + 3);
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:1", "r:2", "r:3"}));
  EXPECT_EQ(g_dropped, 1u);
  QueueCopy(Copy(4), kNow + 4);
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:2", "r:3", "r:4"}));
  EXPECT_EQ(g_dropped, 2u);
  EXPECT_EQ(Text(&capture2),
            "error: 3 bans wait to be published, the most kept: dropping the oldest\n");

  // Each copy is this host's ban, made when it was taken, under a key of
  // its own.
  const Ban& last = g_queue.back();
  EXPECT_EQ(last.host, "h1");
  EXPECT_EQ(last.time_ms, kNow + 4);
  EXPECT_EQ(last.addr[3], 4);

  SendXadds(kNow);
  ASSERT_EQ(g_sent.size(), kMax);
  EXPECT_EQ(Commands(g_pub.out)[0],
            (std::vector<std::string>{"XADD", "dropmoat:bans:h1", "MAXLEN", "~", "1000", "*",
                                      "addr", "192.0.2.2", "secs", "0", "time",
                                      std::to_string(kNow + 2), "key", "r:2"}));
  // A full queue is no failure of the connection: no line says publishing
  // works again, and the drops are told once the queue has room again
  // (half the bound), not after every reply.
  WriteCapture capture3(2);
  std::string why;
  for (const char* id : {"$3\r\n9-0\r\n", "$3\r\n9-1\r\n"}) {
    redisReply* r = Parse(id);
    EXPECT_TRUE(TakePubReply({kTagXadd, r}, kNow, &why));
    freeReplyObject(r);
    if (g_sent.size() == 2) {
      EXPECT_EQ(g_dropped, 2u);
    }
  }
  EXPECT_EQ(g_dropped, 0u);
  EXPECT_EQ(g_acked_id, "9-1");
  EXPECT_EQ(Text(&capture3), "2 bans were dropped while the queue was full\n");

  // After a failure of the connection, the first reply says so.
  WriteCapture capture4(2);
  PubDown("connection reset", kNow);
  g_pub.state = RedisConn::kUp;
  g_doubt.clear();
  QueueCopy(Copy(5), kNow);
  SendXadds(kNow);
  redisReply* r = Parse("$4\r\n10-0\r\n");
  EXPECT_TRUE(TakePubReply({kTagXadd, r}, kNow, &why));
  freeReplyObject(r);
  EXPECT_EQ(Text(&capture4),
            "error: redis : (publishing): connection reset; 1 bans wait\n"
            "publishing to redis : again\n");
}

// The bound counts every ban not yet published: those sent without a reply
// and those in doubt too. Only a queued one is ever dropped: one on its way
// may be in the stream already.
TEST(QueueCopy, BoundCountsSentAndDoubtfulBans) {
  FreshPublishing(3);
  g_sent.push_back(Ours("old:0"));
  g_doubt.push_back(Ours("old:1"));
  WriteCapture capture(2);
  QueueCopy(Copy(0), kNow);  // 3 waiting: full, not over
  EXPECT_EQ(g_dropped, 0u);
  QueueCopy(Copy(1), kNow);
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:1"}));
  EXPECT_EQ(g_dropped, 1u);
  capture.Finish();

  // Nothing queued to drop: the copy is kept, past the bound.
  FreshPublishing(2);
  g_sent.push_back(Ours("old:0"));
  g_doubt.push_back(Ours("old:1"));
  QueueCopy(Copy(0), kNow);
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:0"}));
  EXPECT_EQ(g_dropped, 0u);
  EXPECT_EQ(BansUnpublished(), 3u);
}

// A connection that breaks puts what was sent in doubt; the next connect
// looks for those bans from the last entry confirmed, and sends nothing
// new until the search is over.
TEST(LostReplySearch, StartsFromTheLastConfirmedEntryAndHoldsTheQueue) {
  FreshPublishing(100);
  g_acked_id = "5-1";
  for (unsigned char i = 0; i < 3; ++i) QueueCopy(Copy(i), kNow);
  SendXadds(kNow);
  QueueCopy(Copy(3), kNow);
  ASSERT_EQ(Keys(g_sent), (std::vector<std::string>{"r:0", "r:1", "r:2"}));

  WriteCapture capture(2);
  PubDown("connection reset", kNow);
  EXPECT_EQ(Keys(g_doubt), (std::vector<std::string>{"r:0", "r:1", "r:2"}));
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(g_pub.state, RedisConn::kDown);

  g_pub.state = RedisConn::kUp;  // as RedisConnect leaves it
  PubConnected(kNow);
  EXPECT_TRUE(g_scanning);
  EXPECT_EQ(Commands(g_pub.out), (std::vector<std::vector<std::string>>{kScanFrom("5-1")}));
  EXPECT_EQ(g_pub.tags, (std::deque<int>{kTagScan}));
  SendXadds(kNow);
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:3"}));
  EXPECT_EQ(Text(&capture),
            "error: redis : (publishing): connection reset; 4 bans wait\n"
            "looking in the stream for 3 bans whose replies were lost\n");

  // Without bans in doubt a connect starts no search.
  FreshPublishing(100);
  PubConnected(kNow);
  EXPECT_FALSE(g_scanning);
  EXPECT_EQ(g_pub.out, "");
}

// Each batch of the search: the bans found there leave the doubt; entries
// of other runs, and entries that are no ban, do not count, though the
// next batch starts after them. The search ends when
// nothing is in doubt or the stream has no more, and what was not found
// goes back in front of the queue in its order.
TEST(LostReplySearch, FindsOursBatchByBatchAndResendsTheRest) {
  FreshPublishing(100);
  g_doubt = {Ours("r:0"), Ours("r:1"), Ours("r:2"), Ours("r:3")};
  g_queue = {Ours("r:4")};
  g_scanning = true;
  g_scan_from = "5-1";

  WriteCapture capture(2);
  Scan(XreadReply({Entry("6-0", "r:1"), Entry("6-1", "q:0"), EntryResp("6-2", {"junk", "x"}),
                   Entry("6-3", "r:3")}));
  EXPECT_EQ(Keys(g_doubt), (std::vector<std::string>{"r:0", "r:2"}));
  EXPECT_TRUE(g_scanning);
  EXPECT_EQ(g_scan_from, "6-3");
  EXPECT_EQ(Commands(g_pub.out), (std::vector<std::vector<std::string>>{kScanFrom("6-3")}));

  // A batch of nothing but entries that are no ban still moves on.
  g_pub.out.clear();
  Scan(XreadReply({EntryResp("7-0", {"junk", "x"})}));
  EXPECT_EQ(g_scan_from, "7-0");
  EXPECT_EQ(Commands(g_pub.out), (std::vector<std::vector<std::string>>{kScanFrom("7-0")}));

  // The end of the stream.
  Scan("*-1\r\n");
  EXPECT_FALSE(g_scanning);
  EXPECT_TRUE(g_doubt.empty());
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:0", "r:2", "r:4"}));
  EXPECT_EQ(Text(&capture),
            "2 bans sent before the connection broke were in the stream already\n"
            "2 bans were not in the stream: sending them again\n");
}

// Every way the search can end: all found (the rest of the stream is not
// read), an empty batch, the end of the stream, a reply of another shape;
// the search's reply also arrives through the connection's own dispatch.
TEST(LostReplySearch, Ends) {
  const struct {
    const char* name;
    std::string reply;
    std::vector<std::string> queue;  // after the reply
  } rows[] = {
      {"all found", XreadReply({Entry("6-0", "r:0"), Entry("6-1", "r:1")}), {"r:9"}},
      {"empty batch", XreadReply({}), {"r:0", "r:1", "r:9"}},
      {"end of stream", "*-1\r\n", {"r:0", "r:1", "r:9"}},
      {"other shape", "$2\r\nno\r\n", {"r:0", "r:1", "r:9"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FreshPublishing(100);
    g_doubt = {Ours("r:0"), Ours("r:1")};
    g_queue = {Ours("r:9")};
    g_scanning = true;
    WriteCapture capture(2);
    redisReply* reply = Parse(r.reply);
    std::string why;
    EXPECT_TRUE(TakePubReply({kTagScan, reply}, kNow, &why));
    freeReplyObject(reply);
    capture.Finish();
    EXPECT_FALSE(g_scanning);
    EXPECT_TRUE(g_doubt.empty());
    EXPECT_EQ(Keys(g_queue), r.queue);
    EXPECT_EQ(g_pub.out, "");  // nothing more asked
    // Publishing goes on where the search stopped.
    SendXadds(kNow);
    EXPECT_EQ(Keys(g_sent), r.queue);
  }
}

// A stream that takes no more entries (its ids exhausted, a right gone):
// the refusals of a window go back to the queue in their order, the
// connection stays, one line says publishing stops, and one XADD tries
// again after 1 s, 2 s, 4 s ... up to 60 s; the first one taken lets the
// window go again.
TEST(Refusal, HoldsPublishingAndTriesAgainWithAGrowingWait) {
  FreshPublishing(100000);
  for (unsigned char i = 0; i < 3; ++i) QueueCopy(Copy(i), kNow);
  SendXadds(kNow);
  ASSERT_EQ(g_sent.size(), 3u);
  g_pub.out.clear();
  const std::string refusal = "-ERR The stream has exhausted the last possible ID, unable to add "
                              "more items\r\n";
  WriteCapture capture(2);
  std::string why;
  for (int i = 0; i < 3; ++i) {
    redisReply* r = Parse(refusal);
    EXPECT_TRUE(TakePubReply({kTagXadd, r}, kNow, &why));
    freeReplyObject(r);
  }
  EXPECT_EQ(g_pub.state, RedisConn::kUp);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(Keys(g_queue), (std::vector<std::string>{"r:0", "r:1", "r:2"}));
  EXPECT_EQ(g_refusals, 1u);

  // A minute and a half: every XADD sent is refused at once.
  std::vector<int64_t> tries;
  for (int64_t t = kNow; t < kNow + 90000; t += 100) {
    QueueCopy(Copy(9), t);  // the daemon goes on banning meanwhile
    SendXadds(t);
    std::vector<std::vector<std::string>> sent = Commands(g_pub.out);
    g_pub.out.clear();
    if (sent.empty()) continue;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].back(), "r:0");  // the oldest, every time
    tries.push_back(t - kNow);
    redisReply* r = Parse(refusal);
    EXPECT_TRUE(TakePubReply({kTagXadd, r}, t, &why));
    freeReplyObject(r);
  }
  EXPECT_EQ(tries, (std::vector<int64_t>{1000, 3000, 7000, 15000, 31000, 63000}));
  EXPECT_EQ(g_refusals, 7u);
  EXPECT_EQ(Keys(std::deque<Ban>(g_queue.begin(), g_queue.begin() + 3)),
            (std::vector<std::string>{"r:0", "r:1", "r:2"}));

  // Taken at last: the rest goes out as a window.
  int64_t t = kNow + 123000;
  SendXadds(t);
  ASSERT_EQ(Commands(g_pub.out).size(), 1u);
  g_pub.out.clear();
  redisReply* ok = Parse("$3\r\n9-0\r\n");
  EXPECT_TRUE(TakePubReply({kTagXadd, ok}, t, &why));
  freeReplyObject(ok);
  EXPECT_EQ(g_refusals, 0u);
  SendXadds(t);
  EXPECT_EQ(Commands(g_pub.out).size(), g_sent.size());
  EXPECT_GT(g_sent.size(), 100u);
  EXPECT_EQ(Text(&capture),
            "error: redis : refused an XADD to dropmoat:bans:h1: ERR The stream has exhausted the "
            "last possible ID, unable to add more items; publishing stops, 3 bans wait, one XADD "
            "tries again after 1 s, the wait doubling up to 60 s\n"
            "dropmoat:bans:h1 takes entries again, after 7 refused tries\n");
}

}  // namespace
