#include "share/share_loop.h"

#include <poll.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "share/daemon_link.h"
#include "share/position_file.h"
#include "share/position_writer.h"
#include "share/publishing.h"
#include "share/reading.h"
#include "share/say.h"
#include "share/share_metrics.h"

namespace {

// A connection whose reply has not come after this long is given up.
constexpr int64_t kReplyTimeoutMs = 15000;

volatile sig_atomic_t g_stop;

void OnStop(int) {
  g_stop = 1;
}

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void Down(bool is_pub, const std::string& why, int64_t now) {
  is_pub ? PubDown(why, now) : SubDown(why, now);
}

void Flush(RedisConn* c, bool is_pub, int64_t now) {
  if (c->state != RedisConn::kUp || c->out.empty()) return;
  std::string why;
  if (!RedisWrite(c, &why)) Down(is_pub, why, now);
}

// Everything that can go on without waiting: copies taken and published,
// the fleet's bans handed to the daemon, the next read asked for, and
// what that queued written at once rather than after another poll.
void Progress(int64_t now) {
  Ban copy;
  while (ReceiveCopy(&copy)) QueueCopy(copy, now);
  SendXadds(now);
  if (FeedDaemon(now)) SavePosition(now, false);
  AskNext(now);
  Flush(&g_pub, true, now);
  Flush(&g_sub, false, now);
  WriteShareMetrics(g_config.metrics, BansUnpublished(), g_to_daemon.size(), now, false);
}

// A connection that came up again after the first of its kind did is a
// reconnect; tries that never came up are not.
void CountConnection(bool is_pub) {
  static bool made[2];
  if (made[is_pub]) ++g_share_metrics.reconnects;
  made[is_pub] = true;
}

// Whatever the event: a TLS handshake waits for either, and a TLS read
// that waited to write is retried by RedisWrite.
void Drive(RedisConn* c, bool is_pub, int64_t now) {
  std::string why;
  bool connecting = c->state == RedisConn::kConnecting;
  bool ok = RedisWrite(c, &why);
  if (connecting && c->state == RedisConn::kUp) CountConnection(is_pub);
  if (ok && c->state == RedisConn::kUp) {
    std::vector<TaggedReply> replies;
    ok = RedisRead(c, now, &replies, &why);
    for (const TaggedReply& t : replies) {
      if (ok) ok = is_pub ? TakePubReply(t, now, &why) : TakeSubReply(t, now, &why);
      freeReplyObject(t.reply);
    }
  }
  if (!ok) Down(is_pub, why, now);
}

void Connect(RedisConn* c, bool is_pub, int64_t now) {
  if (c->state != RedisConn::kDown || now < c->retry_at_ms) return;
  std::string why;
  if (!RedisConnect(c, g_config.redis, now, &why)) {
    Down(is_pub, why, now);
    return;
  }
  if (is_pub) PubConnected(now);
}

void CheckTimeouts(RedisConn* c, bool is_pub, int64_t now) {
  if (c->state == RedisConn::kDown || c->tags.empty()) return;
  int64_t limit = kReplyTimeoutMs + (is_pub ? 0 : kBlockMs);
  if (now - c->last_reply_ms > limit) Down(is_pub, "no reply", now);
}

int Run() {
  struct sockaddr_un a;
  if (!FillAddr(g_config.daemon_sock, &a)) {
    Say("error: daemon socket path %s is too long", g_config.daemon_sock.c_str());
    return 1;
  }
  if (!OpenCopySocket()) return 1;
  int err;
  std::map<std::string, std::string> ids;
  std::string former;
  if (!ReadPositions(g_config.position, &ids, &former, &err)) {
    if (err != ENOENT) {
      Say("error: %s: %s", g_config.position.c_str(), strerror(err));
      return 1;
    }
    Say("no position in %s: reading the streams from %s", g_config.position.c_str(),
        g_config.start_id.c_str());
  }
  if (!former.empty()) {
    Say("%s holds the position %s of the one stream all hosts once shared: reading every "
        "member's stream from there", g_config.position.c_str(), former.c_str());
  }
  SetUpStreams(ids, former);
  PositionWriter position_writer(g_config.position, PositionText(ids));
  g_writer = &position_writer;
  position_writer.Start();
  // A file of the former kind, or with streams no longer read, is
  // replaced at the first chance.
  g_pos_moved = !former.empty() || PositionText(ids) != PositionsNow();
  g_acked_id = "0-0";
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  g_run = std::to_string(ts.tv_sec) + "." + std::to_string(ts.tv_nsec / 1000) + "." +
          std::to_string(getpid());
  Say("sharing bans of %s through stream %s, reading %zu other members' streams, at redis %s:%s",
      g_config.host.c_str(), StreamKey(g_config.host).c_str(), g_streams.size(),
      g_config.redis.host.c_str(), g_config.redis.port.c_str());

  while (!g_stop) {
    int64_t now = NowMs();
    Connect(&g_pub, true, now);
    Connect(&g_sub, false, now);
    CheckTimeouts(&g_pub, true, now);
    CheckTimeouts(&g_sub, false, now);
    Progress(now);

    struct pollfd fds[4] = {
        {g_copy_fd, POLLIN, 0},
        {g_pub.fd, RedisEvents(g_pub), 0},
        {g_sub.fd, RedisEvents(g_sub), 0},
        {g_daemon_fd, static_cast<short>(g_to_daemon.empty() ? 0 : POLLOUT), 0},
    };
    int64_t wake = now + 1000;
    if (g_pub.state == RedisConn::kDown) wake = std::min(wake, g_pub.retry_at_ms);
    if (g_sub.state == RedisConn::kDown) wake = std::min(wake, g_sub.retry_at_ms);
    if (!g_to_daemon.empty() && g_daemon_fd == -1) wake = std::min(wake, g_daemon_retry_ms);
    if (g_pos_moved && g_to_daemon.empty()) wake = std::min(wake, g_position_due_ms);
    if (g_refusals && !g_queue.empty()) wake = std::min(wake, g_hold_until_ms);
    int n = poll(fds, 4, static_cast<int>(std::max<int64_t>(0, wake - now)));
    now = NowMs();
    // Entries stopped coming: where they stopped is written now.
    if (n == 0) SavePosition(now, true);
    if (n <= 0) continue;
    if (fds[1].revents && g_pub.fd != -1) Drive(&g_pub, true, now);
    if (fds[2].revents && g_sub.fd != -1) Drive(&g_sub, false, now);
    Progress(now);
  }
  SavePosition(NowMs(), true);
  WriteShareMetrics(g_config.metrics, BansUnpublished(), g_to_daemon.size(), NowMs(), true);
  position_writer.Stop();
  g_writer = nullptr;
  if (position_writer.LastError()) {
    Say("error: writing %s: %s", g_config.position.c_str(),
        strerror(position_writer.LastError()));
  }
  unlink(g_config.copy_sock.c_str());
  size_t left = BansUnpublished();
  if (left) Say("stopping with %zu bans not published", left);
  return 0;
}

}  // namespace

int RunShare(const ShareConfig& config) {
  struct sigaction sa = {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  g_config = config;
  return Run();
}
