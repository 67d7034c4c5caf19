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

// An entry as an XADD of ours or another host's puts it in the stream.
std::string Entry(const std::string& id, const std::string& host, const std::string& key) {
  return EntryResp(id, {"addr", "192.0.2.1", "secs", "0", "host", host, "time", "1", "key", key});
}

// An XREAD reply of ENTRIES (RESP texts) from the stream.
std::string XreadReply(const std::vector<std::string>& entries) {
  std::string out = "*1\r\n*2\r\n" + Bulk("dropmoat:bans") + "*" +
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
  return {"XREAD", "COUNT", "1000", "STREAMS", "dropmoat:bans", id};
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
  WriteCapture capture3(2);
  redisReply* id = Parse("$3\r\n9-0\r\n");
  std::string why;
  EXPECT_TRUE(TakePubReply({kTagXadd, id}, kNow, &why));
  freeReplyObject(id);
  EXPECT_EQ(g_dropped, 0u);
  EXPECT_EQ(g_acked_id, "9-0");
  EXPECT_EQ(Text(&capture3),
            "2 bans were dropped while the queue was full\npublishing to redis : again\n");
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

// Each batch of the search: the bans of ours found there leave the doubt;
// another host's entry with the same key, and entries that are no ban, do
// not count, though the next batch starts after them. The search ends when
// nothing is in doubt or the stream has no more, and what was not found
// goes back in front of the queue in its order.
TEST(LostReplySearch, FindsOursBatchByBatchAndResendsTheRest) {
  FreshPublishing(100);
  g_doubt = {Ours("r:0"), Ours("r:1"), Ours("r:2"), Ours("r:3")};
  g_queue = {Ours("r:4")};
  g_scanning = true;
  g_scan_from = "5-1";

  WriteCapture capture(2);
  Scan(XreadReply({Entry("6-0", "h1", "r:1"), Entry("6-1", "h2", "r:0"),
                   EntryResp("6-2", {"junk", "x"}), Entry("6-3", "h1", "r:3")}));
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
      {"all found", XreadReply({Entry("6-0", "h1", "r:0"), Entry("6-1", "h1", "r:1")}), {"r:9"}},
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

}  // namespace
