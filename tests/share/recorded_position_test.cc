// The position file passes a fleet ban only once the daemon has recorded
// it: the daemon's socket queue seen empty (SIOCOUTQ on the sharing
// process's end), then the record's window waited out. The daemon here is
// the other end of a socket whose reader the test stops and lets go.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "share/config.h"
#include "share/daemon_link.h"
#include "share/position_file.h"
#include "share/position_writer.h"
#include "share/reading.h"
#include "tests/support/temp_dir.h"

namespace {

const std::vector<unsigned char> kBan = {192, 0, 2, 1};

// Takes every datagram waiting on FD; how many.
int Drain(int fd) {
  unsigned char buf[64];
  int n = 0;
  while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) ++n;
  return n;
}

bool ReadOne(int fd) {
  unsigned char buf[64];
  return recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0;
}

// SIOCOUTQ on an AF_UNIX datagram socket counts what the reader has not
// taken yet, on a socket connected to a bound one (as the daemon's is) and
// on a socket pair alike: it is 0 only once the last datagram was read.
TEST(DaemonTookAll, QueueEmptyOnlyOnceTheReaderTookEveryDatagram) {
  TempDir d;
  std::string path = d / "sock";
  int bound = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a;
  ASSERT_TRUE(FillAddr(path, &a));
  ASSERT_EQ(bind(bound, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)), 0);
  int connected = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(connected, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  const struct {
    const char* name;
    int sender, reader;
  } links[] = {{"connected to a bound socket", connected, bound},
               {"socket pair", pair[0], pair[1]}};
  for (const auto& l : links) {
    SCOPED_TRACE(l.name);
    g_daemon_fd = l.sender;
    EXPECT_TRUE(DaemonTookAll());
    for (int sent : {1, 3, 8}) {  // within net.unix.max_dgram_qlen (10 by default)
      for (int i = 0; i < sent; ++i) {
        ASSERT_EQ(send(l.sender, kBan.data(), kBan.size(), MSG_DONTWAIT), 4);
      }
      for (int i = 0; i < sent; ++i) {
        EXPECT_FALSE(DaemonTookAll()) << i << " of " << sent << " read";
        ASSERT_TRUE(ReadOne(l.reader));
      }
      EXPECT_TRUE(DaemonTookAll()) << "all " << sent << " read";
    }
  }
  g_daemon_fd = -1;
  EXPECT_TRUE(DaemonTookAll()) << "no connection: nothing of ours waits";
  for (int fd : {bound, connected, pair[0], pair[1]}) close(fd);
}

class RecordedPosition : public ::testing::Test {
 protected:
  void SetUp() override {
    g_config = ShareConfig();
    g_config.host = "b";
    g_config.members = {"a", "b", "c"};
    g_config.start_id = "0-0";
    g_config.position = dir_ / "position";
    SetUpStreams({}, "");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair_), 0);
    g_daemon_fd = pair_[0];
    g_writer = &writer_;  // not started: what it was offered is seen at once
    g_pos_moved = false;
    g_position_due_ms = 0;
    start_ = writer_.Offered();
  }
  void TearDown() override {
    g_writer = nullptr;
    g_daemon_fd = -1;
    g_to_daemon.clear();
    g_streams.clear();
    close(pair_[0]);
    close(pair_[1]);
  }
  // Stream a read up to ID, and its ban queued for the daemon.
  void Read(const std::string& id) {
    g_streams[0].pos = id;
    g_pos_moved = true;
    g_to_daemon.push_back(kBan);
  }
  static std::string At(const std::string& id) {
    return PositionText({{"a", id}, {"c", "0-0"}});
  }

  TempDir dir_;
  PositionWriter writer_{dir_ / "position", PositionText({{"a", "0-0"}, {"c", "0-0"}})};
  int pair_[2];
  std::string start_;
};

// While the daemon has not read what was sent, the position stays, however
// long; once it has, it moves only after the record's window and margin,
// and to the positions taken when the bans before them were sent, not to
// those read meanwhile, which follow in the next round.
TEST_F(RecordedPosition, MovesOnlyOnceTheDaemonTookAllAndTheWindowPassed) {
  int64_t now = 1000000;
  Read("5-0");
  SavePosition(now, true);
  EXPECT_EQ(writer_.Offered(), start_) << "the ban was not even sent";
  ASSERT_TRUE(FeedDaemon(now));
  for (int64_t t = now; t < now + 5000; t += 50) {
    SavePosition(t, true);
    ASSERT_EQ(writer_.Offered(), start_) << "the daemon read nothing, at +" << t - now << " ms";
  }
  now += 5000;
  EXPECT_GT(g_position_due_ms, now - 5000) << "the loop is told when to look again";
  // Read on meanwhile: that ban is in the queue behind the first.
  Read("9-0");
  ASSERT_TRUE(FeedDaemon(now));
  ASSERT_TRUE(ReadOne(pair_[1]));
  SavePosition(now, true);
  EXPECT_EQ(writer_.Offered(), start_) << "one datagram still waits";
  ASSERT_TRUE(ReadOne(pair_[1]));
  SavePosition(now, true);
  EXPECT_EQ(g_position_due_ms, now + kRecordedAfterMs);
  SavePosition(now + kRecordedAfterMs - 1, true);
  EXPECT_EQ(writer_.Offered(), start_) << "inside the record's window";
  now += kRecordedAfterMs;
  SavePosition(now, true);
  EXPECT_EQ(writer_.Offered(), At("5-0"));
  EXPECT_TRUE(g_pos_moved) << "9-0 is still to be handed over";
  // The next round: its ban was taken already, so only the window is left.
  now += kPositionEveryMs;
  SavePosition(now, false);
  EXPECT_EQ(writer_.Offered(), At("5-0"));
  SavePosition(now + kRecordedAfterMs, false);
  EXPECT_EQ(writer_.Offered(), At("9-0"));
  EXPECT_FALSE(g_pos_moved);
}

// Bans that could not be sent (the daemon's queue full) keep the position
// where it was, as bans not yet read would: they are not counted as read.
TEST_F(RecordedPosition, StaysWhileBansWaitToBeSent) {
  int64_t now = 1000000;
  for (int i = 0; i < 5000 && FeedDaemon(now); ++i) Read(std::to_string(i + 1) + "-0");
  ASSERT_FALSE(g_to_daemon.empty()) << "the queue never filled";
  std::string last = g_streams[0].pos;
  for (int64_t t = now; t < now + 2000; t += 50) SavePosition(t, true);
  EXPECT_EQ(writer_.Offered(), start_);
  // The daemon reads on: all is sent, taken, and the window waited out.
  for (int i = 0; i < 100 && !FeedDaemon(now); ++i) Drain(pair_[1]);
  ASSERT_TRUE(g_to_daemon.empty());
  SavePosition(now, true);
  Drain(pair_[1]);
  SavePosition(now + 10, true);
  SavePosition(now + 10 + kRecordedAfterMs, true);
  EXPECT_EQ(writer_.Offered(), At(last));
}

}  // namespace
