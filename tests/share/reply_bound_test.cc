// The bound on replies, fed what a server sends and what a hostile member
// can make it send, read back with hiredis's own reader; and the reading
// side taking an XREAD reply of several members' streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "share/ban_entry.h"
#include "share/config.h"
#include "share/daemon_link.h"
#include "share/reading.h"
#include "share/reply_bound.h"
#include "tests/share/resp.h"
#include "tests/support/capture.h"

namespace {

std::string Fields(const std::vector<std::string>& fields) {
  std::string out = "*" + std::to_string(fields.size()) + "\r\n";
  for (const std::string& f : fields) out += Bulk(f);
  return out;
}

std::string Good(const std::string& id, const std::string& addr) {
  return EntryResp(id, {"addr", addr, "secs", "0", "time", "1", "key", "r:" + id});
}

// An XREAD reply: each stream's name and its entries (RESP texts).
std::string Xread(const std::vector<std::pair<std::string, std::vector<std::string>>>& streams) {
  std::string out = "*" + std::to_string(streams.size()) + "\r\n";
  for (const auto& [name, entries] : streams) {
    out += "*2\r\n" + Bulk(name) + "*" + std::to_string(entries.size()) + "\r\n";
    for (const std::string& e : entries) out += e;
  }
  return out;
}

std::string Bounded(const std::string& in, size_t chunk) {
  ReplyBound b;
  std::string out, why;
  for (size_t i = 0; i < in.size(); i += chunk) {
    EXPECT_TRUE(ReplyBoundFeed(&b, in.data() + i, std::min(chunk, in.size() - i), &out, &why))
        << why;
  }
  EXPECT_EQ(b.mode, ReplyBound::kHeader);
  EXPECT_TRUE(b.open.empty());
  EXPECT_EQ(b.skip, 0);
  return out;
}

// The entries of the one stream of an XREAD reply, as BanFromEntry reads
// them: the id, and whether it is a ban.
std::vector<std::pair<std::string, bool>> Read(const std::string& resp) {
  std::vector<std::pair<std::string, bool>> out;
  redisReply* r = Parse(resp);
  EXPECT_NE(r, nullptr);
  if (!r) return out;
  const redisReply* entries = r->element[0]->element[1];
  for (size_t i = 0; i < entries->elements; ++i) {
    std::string id;
    Ban b;
    bool ok = BanFromEntry(entries->element[i], &id, &b);
    out.push_back({id, ok});
  }
  freeReplyObject(r);
  return out;
}

// What passes untouched: every reply the process gets from an honest
// server, whole or in pieces of any size.
TEST(ReplyBound, PassesWhatIsWithinTheBound) {
  const std::string within(kFieldBytesMax, 'x');
  const std::vector<std::string> replies = {
      "+OK\r\n",
      "-WRONGPASS invalid username-password pair\r\n",
      ":12\r\n",
      Bulk("1798711396107-0"),
      "$-1\r\n",
      "*-1\r\n",
      "*0\r\n",
      Xread({{"dropmoat:bans:web-1", {Good("1-0", "192.0.2.1"), Good("1-1", "2001:db8::1")}},
             {"dropmoat:bans:web-2", {Good("2-0", "192.0.2.2")}}}),
      Xread({{"dropmoat:bans:web-1",
              {EntryResp("3-0",
                         {"addr", within, "secs", within, "time", within, "key", within})}}}),
      Xread({{std::string(kBulkMax, 'k'), {}}}),
  };
  std::string all;
  for (const std::string& r : replies) all += r;
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, all.size()}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Bounded(all, chunk), all);
  }
}

// What a member can write beyond our entries: each costs that entry only,
// which reads as no ban with its id kept; the entries around it, the next
// stream and the next reply are whole, however the bytes arrive.
TEST(ReplyBound, GivesUpWhatIsBeyondTheBound) {
  const std::string over(kFieldBytesMax + 1, 'x');
  const std::vector<std::string> tail = {"addr", "192.0.2.9", "secs", "0", "time", "1"};
  std::vector<std::string> many;
  for (int i = 0; i < 50; ++i) many.push_back("f" + std::to_string(i));
  const struct {
    const char* name;
    std::string entry;
  } rows[] = {
      {"a field value too long",
       EntryResp("5-0", {"addr", "192.0.2.9", "secs", "0", "time", "1", "key", over})},
      {"a field name too long", EntryResp("5-0", {over, "192.0.2.9", "secs", "0", "time", "1",
                                                  "key", "k"})},
      {"too many fields", EntryResp("5-0", many)},
      {"ten fields", EntryResp("5-0", {"addr", "192.0.2.9", "secs", "0", "time", "1", "key", "k",
                                       "key", "k"})},
      {"an array in the fields",
       "*2\r\n" + Bulk("5-0") + "*8\r\n" + Bulk("addr") + Fields({"a", over, "b"}) +
           Bulk("secs") + Bulk("0") + Bulk("time") + Bulk("1") + Bulk("key") + Bulk("k")},
      {"arrays in an array given up",
       "*2\r\n" + Bulk("5-0") + "*9\r\n" + Fields({"a", Fields({"b", over}), "c"}) +
           Fields({}) + "$-1\r\n:7\r\n+x\r\n" + Bulk(over) + Bulk("") + Bulk("a") + Bulk("b")},
      {"a megabyte", EntryResp("5-0", {"addr", std::string(1 << 20, 'a'), "secs", "0", "time",
                                       "1", "key", "k"})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string in = Xread({{"dropmoat:bans:web-1", {Good("4-0", "192.0.2.4"), r.entry,
                                                      Good("6-0", "192.0.2.6")}}}) +
                     Bulk("1-0");
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{4096}, in.size()}) {
      SCOPED_TRACE(chunk);
      std::string out = Bounded(in, chunk);
      EXPECT_LT(out.size(), 1000u);
      EXPECT_EQ(out.substr(out.size() - Bulk("1-0").size()), Bulk("1-0"));
      EXPECT_EQ(Read(out), (std::vector<std::pair<std::string, bool>>{
                               {"4-0", true}, {"5-0", false}, {"6-0", true}}));
    }
  }
  // A bulk string too long anywhere else becomes a nil too.
  EXPECT_EQ(Bounded(Bulk(std::string(kBulkMax + 1, 'k')) + "+OK\r\n", 5), "$-1\r\n+OK\r\n");
}

// Each reply is bounded where its command says its field lists are: an
// XREVRANGE's entries one level down, an XREAD's three; a reply of another
// command, in between, keeps its own.
TEST(ReplyBound, FieldListsWhereEachCommandHasThem) {
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("f" + std::to_string(i));
  const std::string range = "*2\r\n" + Good("8-0", "192.0.2.8") + EntryResp("8-1", many);
  const std::string read = Xread({{"dropmoat:bans:web-1", {EntryResp("9-0", many)}}});
  ReplyBound b;
  b.field_depths = {kRangeFieldListDepth, kFieldListDepth, kRangeFieldListDepth};
  std::string out, why;
  std::string in = range + read + range;
  ASSERT_TRUE(ReplyBoundFeed(&b, in.data(), in.size(), &out, &why)) << why;
  const std::string range_out = "*2\r\n" + Good("8-0", "192.0.2.8") + "*2\r\n" + Bulk("8-1") +
                                "$-1\r\n";
  const std::string read_out =
      Xread({{"dropmoat:bans:web-1", {"*2\r\n" + Bulk("9-0") + "$-1\r\n"}}});
  EXPECT_EQ(out, range_out + read_out + range_out);
  EXPECT_TRUE(b.field_depths.empty());
}

// However long the field, nothing of it is kept: fed as the socket gives
// it, the bound holds some bytes of state and passes a nil.
TEST(ReplyBound, KeepsNothingOfAHugeField) {
  const size_t size = size_t{64} << 20;
  std::string head = "*1\r\n*2\r\n" + Bulk("dropmoat:bans:web-1") + "*1\r\n*2\r\n" + Bulk("7-0") +
                     "*8\r\n" + Bulk("addr") + "$" + std::to_string(size) + "\r\n";
  std::string rest = "\r\n" + Bulk("secs") + Bulk("0") + Bulk("time") + Bulk("1") + Bulk("key") +
                     Bulk("k");
  ReplyBound b;
  std::string out, why;
  ASSERT_TRUE(ReplyBoundFeed(&b, head.data(), head.size(), &out, &why));
  std::string chunk(65536, 'a');
  for (size_t left = size; left > 0; left -= std::min(left, chunk.size())) {
    ASSERT_TRUE(ReplyBoundFeed(&b, chunk.data(), std::min(left, chunk.size()), &out, &why));
    ASSERT_LT(out.size() + b.line.capacity(), 4096u);
  }
  ASSERT_TRUE(ReplyBoundFeed(&b, rest.data(), rest.size(), &out, &why));
  EXPECT_EQ(Read(out), (std::vector<std::pair<std::string, bool>>{{"7-0", false}}));
}

// Bytes that are not the protocol end the connection.
TEST(ReplyBound, RefusesWhatIsNotTheProtocol) {
  for (const std::string& in : {std::string("?x\r\n"), std::string("$12a\r\n"),
                                std::string("*-2\r\n"), std::string("+OK\n"),
                                std::string("*65537\r\n"),
                                std::string("+") + std::string(5000, 'x')}) {
    ReplyBound b;
    std::string out, why;
    EXPECT_FALSE(ReplyBoundFeed(&b, in.data(), in.size(), &out, &why)) << in.substr(0, 10);
    EXPECT_NE(why, "");
  }
}

// One XREAD reply of two members' streams (this host's own and a second
// copy of a member among the members are not read): each ban goes to the
// daemon, the fields in any order; an entry that is no ban costs one line
// naming the stream's host and is passed; each stream's position moves to
// its last entry.
TEST(Reading, TakesEachStreamsBansAndSkipsWhatIsNoBan) {
  g_config = ShareConfig{};
  g_config.key = "dropmoat:bans";
  g_config.host = "web-3";
  g_config.members = {"web-1", "web-2", "web-3", "web-1"};
  g_config.start_id = "0-0";
  SetUpStreams({{"web-2", "9-0"}}, "");
  ASSERT_EQ(g_streams.size(), 2u);
  EXPECT_EQ(g_streams[0].key, "dropmoat:bans:web-1");
  EXPECT_EQ(g_streams[0].pos, "0-0");
  EXPECT_EQ(g_streams[1].pos, "9-0");
  EXPECT_EQ(PositionsNow(), "web-1 0-0\nweb-2 9-0\n");
  EXPECT_EQ(StreamCount(), 1000);
  g_to_daemon.clear();

  WriteCapture capture(2);
  std::string in = Xread(
      {{"dropmoat:bans:web-1",
        {Good("10-0", "192.0.2.1"),
         EntryResp("10-1", {"addr", "192.0.2.7", "secs", "0", "time", "1", "key", "k", "host",
                            "web-2"}),
         EntryResp("10-2", {"key", "k", "time", "1", "secs", "0", "addr", "192.0.2.3"})}},
       {"dropmoat:bans:web-2",
        {EntryResp("11-0", {"addr", "192.0.2.2", "secs", "0", "time", "1", "addr", "192.0.2.8"}),
         Good("11-1", "2001:db8::2")}}});
  redisReply* r = Parse(in);
  std::string why;
  EXPECT_TRUE(TakeSubReply({kTagXread, r}, 1700000000000, &why)) << why;
  freeReplyObject(r);
  std::vector<std::string> got;
  for (const auto& d : g_to_daemon) {
    got.push_back(std::to_string(d.size()) + ":" + std::to_string(d[3]));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"8:1", "8:3", "20:184"}));
  EXPECT_EQ(PositionsNow(), "web-1 10-2\nweb-2 11-1\n");
  std::string text;
  for (const std::string& w : capture.Finish()) text += w;
  EXPECT_EQ(text,
            "error: entry 10-1 of web-1's stream is no ban (a field missing, malformed, too long, "
            "twice or unknown): skipped\n"
            "error: entry 11-0 of web-2's stream is no ban (a field missing, malformed, too long, "
            "twice or unknown): skipped\n");
  g_to_daemon.clear();
}

}  // namespace
