#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "datagram/datagram.h"
#include "share/ban_entry.h"
#include "share/position_file.h"
#include "share/position_writer.h"
#include "share/redis_conn.h"
#include "tests/share/resp.h"
#include "tests/support/hex.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The daemon's copies: 4 or 16 address bytes, a network's length byte,
// then the seconds when the daemon's bans expire; nothing else is a copy.
TEST(BanFromCopy, SizesAndSeconds) {
  const struct {
    const char* hex;
    bool ok;
    size_t len;
    uint32_t secs;
    unsigned prefix_len = 0;  // 0: the address alone
  } rows[] = {
      {"c0000201", true, 4, 0},
      {"c000020100000e10", true, 4, 3600},
      {"20010db8000000000000000000000001", true, 16, 0},
      {"20010db8000000000000000000000001ffffffff", true, 16, 4294967295u},
      {"c633640018", true, 4, 0, 24},
      {"c63364001800000e10", true, 4, 3600, 24},
      {"20010db800000000000000000000000040", true, 16, 0, 64},
      {"20010db80000000000000000000000003000000001", true, 16, 1, 48},
      {"", false, 0, 0},
      {"c00002", false, 0, 0},
      {"c000020121", false, 0, 0},
      {"20010db800000000000000000000000081", false, 0, 0},
      {"20010db80000000000000000", false, 0, 0},
      {"20010db8000000000000000000000001ffffffff0000", false, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    std::vector<unsigned char> b = Bytes(r.hex);
    Ban ban;
    ASSERT_EQ(BanFromCopy(b.data(), b.size(), &ban), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(ban.len, r.len);
    EXPECT_EQ(ban.secs, r.secs);
    EXPECT_EQ(ban.prefix_len, r.prefix_len ? r.prefix_len : r.len * 8);
    EXPECT_EQ(Hex(ban.addr, ban.len), std::string(r.hex).substr(0, 2 * r.len));
  }
}

// What a ban has left when it reaches another host: whole seconds rounded
// up, nothing for one that ran out, never more than the whole ban when the
// clocks disagree; 0 seconds is a ban without end.
TEST(FleetRequest, TimeLeft) {
  const struct {
    uint32_t secs;
    int64_t age_ms;
    const char* hex;
  } rows[] = {
      {0, 99999999, "c000020100000000"},
      {60, 0, "c00002010000003c"},
      {60, 10500, "c000020100000032"},
      {60, 59999, "c000020100000001"},
      {60, 60000, ""},
      {60, 70000, ""},
      {60, -5000, "c00002010000003c"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.age_ms);
    Ban ban;
    std::vector<unsigned char> a = Bytes("c0000201");
    std::copy(a.begin(), a.end(), ban.addr);
    ban.len = 4;
    ban.secs = r.secs;
    ban.time_ms = 1700000000000;
    unsigned char out[20];
    size_t n = FleetRequest(ban, ban.time_ms + r.age_ms, out);
    EXPECT_EQ(Hex(out, n), r.hex);
  }
  // A start far in the future (a hostile host's time field) is a clock
  // ahead of ours: the whole ban, not an end that wrapped into the past.
  Ban late;
  std::vector<unsigned char> a4 = Bytes("c0000201");
  std::copy(a4.begin(), a4.end(), late.addr);
  late.len = 4;
  late.secs = 60;
  late.time_ms = INT64_MAX;
  unsigned char out4[20];
  size_t n4 = FleetRequest(late, 1700000000000, out4);
  EXPECT_EQ(Hex(out4, n4), "c00002010000003c");

  Ban six;
  std::vector<unsigned char> a = Bytes("20010db8000000000000000000000001");
  std::copy(a.begin(), a.end(), six.addr);
  six.len = 16;
  unsigned char out[20];
  size_t n = FleetRequest(six, 0, out);
  EXPECT_EQ(Hex(out, n), "20010db800000000000000000000000100000000");
}

// An XADD's fields, read back as an entry, give the same ban but its host
// (the stream names it); entries with a field missing, malformed, given
// twice or of another name are none of ours.
TEST(BanFromEntry, RoundTripAndRefusals) {
  Ban ban;
  std::vector<unsigned char> a = Bytes("20010db8000000000000000000000009");
  std::copy(a.begin(), a.end(), ban.addr);
  ban.len = 16;
  ban.secs = 120;
  ban.time_ms = 1798711396097;
  ban.host = "web-1";
  ban.key = "1798711395.795443.13109:7";
  std::vector<std::string> argv = XaddArgv("dropmoat:bans", 5000, ban);
  ASSERT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 6),
            (std::vector<std::string>{"XADD", "dropmoat:bans", "MAXLEN", "~", "5000", "*"}));
  std::vector<std::string> fields(argv.begin() + 6, argv.end());
  EXPECT_EQ(fields, (std::vector<std::string>{"addr", "2001:db8::9", "secs", "120", "time",
                                              "1798711396097", "key", ban.key}));

  redisReply* r = Parse(EntryResp("1798711396107-0", fields));
  std::string id;
  Ban back;
  ASSERT_TRUE(BanFromEntry(r, &id, &back));
  freeReplyObject(r);
  EXPECT_EQ(id, "1798711396107-0");
  EXPECT_EQ(Hex(back.addr, back.len), Hex(ban.addr, ban.len));
  EXPECT_EQ(back.secs, 120u);
  EXPECT_EQ(back.time_ms, ban.time_ms);
  EXPECT_EQ(back.host, "");
  EXPECT_EQ(back.key, ban.key);

  const std::vector<std::vector<std::string>> bad = {
      {"addr", "192.0.2.1", "secs", "0", "key", "k"},                       // no time
      {"addr", "192.0.2.1", "secs", "0", "time", "1"},                      // no key
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "key", ""},
      {"addr", "192.0.2.300", "secs", "0", "time", "1", "key", "k"},
      {"addr", "192.0.2.0/33", "secs", "0", "time", "1", "key", "k"},
      {"addr", "192.0.2.0/", "secs", "0", "time", "1", "key", "k"},
      {"addr", "192.0.2.0/2x", "secs", "0", "time", "1", "key", "k"},
      {"addr", "192.0.2.0/24/24", "secs", "0", "time", "1", "key", "k"},
      {"addr", "192.0.2.0/-1", "secs", "0", "time", "1", "key", "k"},
      {"addr", "2001:db8::/129", "secs", "0", "time", "1", "key", "k"},
      {"addr", "192.0.2.1", "secs", "-1", "time", "1", "key", "k"},
      {"addr", "192.0.2.1", "secs", "4294967296", "time", "1", "key", "k"},
      {"addr", "192.0.2.1", "secs", "0", "time", "1x", "key", "k"},
      {"addr", "192.0.2.1", "secs", "0", "key", "k", "time"},
      {"addr", "192.0.2.1", "secs", "0", "time", "9999999999999999999", "key", "k"},
      {"addr", "192.0.2.1", "secs", "0", "time", "9223372036854775808", "key", "k"},
      {"addr", std::string("192.0.2.1\0junk", 14), "secs", "0", "time", "1", "key", "k"},
      // Another host's name: the stream says whose ban it is, no field.
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "key", "k", "host", "web-2"},
      {"addr", "192.0.2.1", "secs", "0", "host", "web-2", "time", "1"},
      // A field twice, whichever comes last.
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "addr", "192.0.2.2"},
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "key", "k", "addr", "192.0.2.2"},
      {"addr", "192.0.2.1", "addr", "192.0.2.1", "time", "1", "key", "k"},
      {"addr", "192.0.2.1", "secs", "0", "secs", "0", "key", "k"},
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "time", "1"},
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "key", "k", "key", "k"},
      // Unknown names, in place of one of ours or beside them.
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "junk", "k"},
      {"addr", "192.0.2.1", "secs", "0", "time", "1", "key", "k", "junk", "x"},
      {"Addr", "192.0.2.1", "secs", "0", "time", "1", "key", "k"},
  };
  // A network travels as ADDR/LEN and reaches the daemon with its length.
  Ban net = ban;
  net.prefix_len = 64;
  std::vector<std::string> net_argv = XaddArgv("dropmoat:bans", 5000, net);
  std::vector<std::string> net_fields(net_argv.begin() + 6, net_argv.end());
  EXPECT_EQ(net_fields[1], "2001:db8::9/64");
  redisReply* nr = Parse(EntryResp("1798711396107-1", net_fields));
  Ban net_back;
  ASSERT_TRUE(BanFromEntry(nr, &id, &net_back));
  freeReplyObject(nr);
  EXPECT_EQ(net_back.prefix_len, 64u);
  net_back.secs = 0;
  unsigned char req[kDatagramMaxBytes];
  size_t req_len = FleetRequest(net_back, 0, req);
  EXPECT_EQ(Hex(req, req_len), "20010db80000000000000000000000094000000000");
  std::vector<std::string> four = {"addr", "198.51.100.0/24", "secs", "0", "time", "1",
                                   "key", "k"};
  redisReply* fr = Parse(EntryResp("1-2", four));
  Ban four_back;
  ASSERT_TRUE(BanFromEntry(fr, &id, &four_back));
  freeReplyObject(fr);
  EXPECT_EQ(four_back.len, 4u);
  EXPECT_EQ(four_back.prefix_len, 24u);
  EXPECT_EQ(Hex(req, FleetRequest(four_back, 0, req)), "c63364001800000000");

  for (const auto& f : bad) {
    std::string all;
    for (const std::string& x : f) all += x + " ";
    SCOPED_TRACE(all);
    redisReply* b = Parse(EntryResp("1-1", f));
    Ban none;
    EXPECT_FALSE(BanFromEntry(b, &id, &none));
    freeReplyObject(b);
  }
}

// The positions are replaced whole and read back, one line per stream; no
// temporary file stays; a file of the one stream all hosts once shared
// (an id alone) is read as that id for every stream; a file with neither
// is an error, a missing one a new host.
TEST(PositionFile, ReplacedWholeAndReadBack) {
  TempDir d;
  std::string p = d.path() + "/position";
  std::map<std::string, std::string> ids;
  std::string former;
  int err = 0;
  EXPECT_FALSE(ReadPositions(p, &ids, &former, &err));
  EXPECT_EQ(err, ENOENT);
  const std::map<std::string, std::string> two = {{"web-1", "1798711396107-0"},
                                                   {"web-2", "1798711396108-12"}};
  EXPECT_EQ(PositionText(two), "web-1 1798711396107-0\nweb-2 1798711396108-12\n");
  ASSERT_TRUE(WritePosition(p, PositionText({{"web-1", "1-0"}})));
  ASSERT_TRUE(WritePosition(p, PositionText(two)));
  ASSERT_TRUE(ReadPositions(p, &ids, &former, &err));
  EXPECT_EQ(ids, two);
  EXPECT_EQ(former, "");
  EXPECT_NE(access((p + ".new").c_str(), F_OK), 0);

  // A failed replacement leaves the old positions whole.
  ASSERT_EQ(mkdir((p + ".new").c_str(), 0755), 0);
  EXPECT_FALSE(WritePosition(p, PositionText({{"web-1", "1798711396109-0"}})));
  ASSERT_TRUE(ReadPositions(p, &ids, &former, &err));
  EXPECT_EQ(ids, two);
  ASSERT_EQ(rmdir((p + ".new").c_str()), 0);

  const struct {
    const char* text;
    bool ok;
    const char* former;
    size_t streams;
  } rows[] = {
      {"1798711396107-0\n", true, "1798711396107-0", 0},  // the former kind
      {"1798711396107-0", true, "1798711396107-0", 0},
      {"", true, "", 0},
      {"web-1 5-1\r\n\nweb-2 6-0\n", true, "", 2},
      {"12345\n", false, "", 0},
      {"web-1\n", false, "", 0},
      {"web-1 5\n", false, "", 0},
      {" 5-1\n", false, "", 0},
      {"5-1\n6-1\n", false, "", 0},
      {"5-1\nweb-1 6-1\n", false, "", 0},
      {"web-1 6-1\n5-1\n", false, "", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    int fd = open(p.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_EQ(write(fd, r.text, strlen(r.text)), static_cast<ssize_t>(strlen(r.text)));
    close(fd);
    err = 0;
    ASSERT_EQ(ReadPositions(p, &ids, &former, &err), r.ok);
    if (!r.ok) {
      EXPECT_EQ(err, EINVAL);
      continue;
    }
    EXPECT_EQ(former, r.former);
    EXPECT_EQ(ids.size(), r.streams);
  }
}

// The writer's thread: a write that fails is told and tried again with the
// newest positions; stopping writes what was offered last.
TEST(PositionWriter, TriesAgainWithTheNewestAndWritesTheLastAtStop) {
  TempDir d;
  std::string p = d.path() + "/position";
  PositionWriter w(p, "");
  w.Start();
  ASSERT_EQ(mkdir((p + ".new").c_str(), 0755), 0);  // the replacement cannot be made
  w.Offer(PositionText({{"a", "1798711396107-0"}}));
  for (int i = 0; i < 500 && w.LastError() == 0; ++i) usleep(10000);
  EXPECT_EQ(w.LastError(), EISDIR);
  EXPECT_NE(access(p.c_str(), F_OK), 0);
  w.Offer(PositionText({{"a", "1798711396108-3"}, {"b", "7-0"}}));
  ASSERT_EQ(rmdir((p + ".new").c_str()), 0);
  w.Stop();
  EXPECT_EQ(w.LastError(), 0);
  std::map<std::string, std::string> ids;
  std::string former;
  int err = 0;
  ASSERT_TRUE(ReadPositions(p, &ids, &former, &err));
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"a", "1798711396108-3"}, {"b", "7-0"}}));
}

// A server that takes the connection and then refuses its commands (a
// wrong password, a user without the right) is a failed attempt like one
// that does not answer: the wait grows instead of starting again from
// 100 ms on every connect. A command that is done resets it.
TEST(RedisConn, RefusedCommandsBackOff) {
  const struct {
    const char* reply;
    int backoff_after;
  } rows[] = {
      {"-WRONGPASS invalid username-password pair\r\n", 1600},
      {"-NOPERM this user has no permissions to run the 'xadd' command\r\n", 1600},
      {"+OK\r\n-OOM command not allowed when used memory > 'maxmemory'\r\n", 1600},
      {"+OK\r\n$15\r\n1798711396107-0\r\n", 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reply);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    RedisConn c;
    c.fd = sv[0];
    c.state = RedisConn::kConnecting;
    c.backoff_ms = 800;  // three attempts failed before
    c.reader = redisReaderCreate();
    RedisCommand(&c, {"AUTH", "host-a", "pw"}, kTagAuth, 0);
    RedisCommand(&c, {"XADD", "k", "*", "a", "b"}, 1, 0);
    std::string why;
    ASSERT_TRUE(RedisWrite(&c, &why)) << why;
    ASSERT_EQ(write(sv[1], r.reply, strlen(r.reply)), static_cast<ssize_t>(strlen(r.reply)));
    std::vector<TaggedReply> replies;
    ASSERT_TRUE(RedisRead(&c, 0, &replies, &why)) << why;
    for (const TaggedReply& t : replies) freeReplyObject(t.reply);
    RedisDown(&c, 0);
    EXPECT_EQ(c.backoff_ms, r.backoff_after);
    close(sv[1]);
  }
}

TEST(IsStreamId, Forms) {
  for (const char* ok : {"0-0", "1798711396107-0", "1-18446744073709551615"}) {
    EXPECT_TRUE(IsStreamId(ok)) << ok;
  }
  for (const char* bad : {"", "-", "1-", "-1", "1", "1-2-3", "a-1", "1-1 ", "$", "+"}) {
    EXPECT_FALSE(IsStreamId(bad)) << bad;
  }
}

}  // namespace
