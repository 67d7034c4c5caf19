#include "share/share_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_set>
#include <vector>

#include <hiredis/hiredis.h>

#include "share/ban_entry.h"
#include "share/position_file.h"
#include "share/position_writer.h"

namespace {

constexpr int kTagXadd = 1;
constexpr int kTagScan = 2;
constexpr int kTagXread = 3;
// XADDs on their way at once; their replies come back in order.
constexpr size_t kWindow = 512;
// Entries per XREAD; the position is written once per batch.
constexpr int kBatch = 1000;
constexpr int kBlockMs = 5000;
// A connection whose reply has not come after this long is given up.
constexpr int64_t kReplyTimeoutMs = 15000;
constexpr int64_t kDaemonRetryMs = 1000;
constexpr int64_t kPositionEveryMs = 100;

volatile sig_atomic_t g_stop;

void OnStop(int) {
  g_stop = 1;
}

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void Say(const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof(line) - 1, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n) : sizeof(line) - 2;
  line[len++] = '\n';
  ssize_t rc = write(2, line, len);
  (void)rc;
}

bool FillAddr(const std::string& path, struct sockaddr_un* a) {
  *a = {};
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof(a->sun_path)) return false;
  memcpy(a->sun_path, path.data(), path.size());
  return true;
}

struct Share {
  const ShareConfig& cfg;
  int copy_fd = -1;
  int daemon_fd = -1;
  int64_t daemon_retry_ms = 0;
  bool daemon_missing_told = false;

  // Publishing.
  RedisConn pub;
  std::deque<Ban> queue;  // not sent yet
  std::deque<Ban> sent;   // sent, reply not yet read
  std::vector<Ban> doubt; // sent on a connection that failed before its reply
  bool scanning = false;  // looking for the doubtful ones in the stream
  std::string scan_from;
  std::string acked_id;   // the last entry of ours the server confirmed
  std::string run;        // this run's part of the keys
  unsigned long long next_n = 0;
  unsigned long dropped = 0;
  bool pub_failure_told = false;

  // Reading.
  RedisConn sub;
  std::string pos;        // read up to here; the file says so once applied
  std::string saved_pos;  // handed to the writer
  PositionWriter* writer = nullptr;
  std::deque<std::vector<unsigned char>> to_daemon;
  bool xread_waiting = false;
  int64_t position_due_ms = 0;
  bool position_failure_told = false;
  bool sub_failure_told = false;

  explicit Share(const ShareConfig& c) : cfg(c) {}

  // ---- the daemon's side ----

  bool OpenCopySocket() {
    struct sockaddr_un a;
    if (!FillAddr(cfg.copy_sock, &a)) {
      Say("error: copy socket path %s is too long", cfg.copy_sock.c_str());
      return false;
    }
    copy_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (copy_fd == -1) {
      Say("error: socket(AF_UNIX): %s", strerror(errno));
      return false;
    }
    unlink(cfg.copy_sock.c_str());
    // Only this user may write, and root (the daemon): nobody else can put
    // a ban into the fleet's stream through us.
    mode_t old = umask(0177);
    int rc = bind(copy_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
    int err = errno;
    umask(old);
    if (rc == -1) {
      Say("error: bind(%s): %s", cfg.copy_sock.c_str(), strerror(err));
      return false;
    }
    return true;
  }

  void TakeCopies(int64_t now) {
    unsigned char buf[32];
    for (;;) {
      ssize_t n = recv(copy_fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == -1 && errno == EINTR) continue;
      if (n < 0) return;
      Ban ban;
      if (!BanFromCopy(buf, static_cast<size_t>(n), &ban)) {
        Say("error: a copy of %ld bytes is no ban: ignored", static_cast<long>(n));
        continue;
      }
      ban.time_ms = now;
      ban.host = cfg.host;
      ban.key = run + ":" + std::to_string(next_n++);
      if (queue.size() + sent.size() + doubt.size() >= cfg.queue_max && !queue.empty()) {
        if (dropped++ == 0) {
          Say("error: %zu bans wait to be published, the most kept: dropping the oldest",
              cfg.queue_max);
        }
        queue.pop_front();
      }
      queue.push_back(ban);
    }
  }

  void DaemonDown(int err, int64_t now) {
    if (daemon_fd != -1) close(daemon_fd);
    daemon_fd = -1;
    daemon_retry_ms = now + kDaemonRetryMs;
    if (!daemon_missing_told) {
      Say("error: daemon socket %s: %s; the fleet's bans wait", cfg.daemon_sock.c_str(),
          strerror(err));
      daemon_missing_told = true;
    }
  }

  bool ConnectDaemon(int64_t now) {
    struct sockaddr_un a;
    if (!FillAddr(cfg.daemon_sock, &a)) return false;
    daemon_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (daemon_fd == -1 ||
        connect(daemon_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) == -1) {
      DaemonDown(errno, now);
      return false;
    }
    if (daemon_missing_told) Say("daemon socket %s is back", cfg.daemon_sock.c_str());
    daemon_missing_told = false;
    return true;
  }

  // Sends what waits for the daemon; true once nothing waits.
  bool FeedDaemon(int64_t now) {
    while (!to_daemon.empty()) {
      if (daemon_fd == -1 && (now < daemon_retry_ms || !ConnectDaemon(now))) return false;
      const std::vector<unsigned char>& d = to_daemon.front();
      ssize_t n = send(daemon_fd, d.data(), d.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n == -1 && errno == EINTR) continue;
      if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n == -1) {
        DaemonDown(errno, now);
        return false;
      }
      to_daemon.pop_front();
    }
    return true;
  }

  // ---- publishing ----

  void PubDown(const std::string& why, int64_t now) {
    for (Ban& b : sent) doubt.push_back(b);
    sent.clear();
    scanning = false;
    if (!pub_failure_told) {
      Say("error: redis %s:%s (publishing): %s; %zu bans wait", cfg.redis.host.c_str(),
          cfg.redis.port.c_str(), why.c_str(), queue.size() + doubt.size());
      pub_failure_told = true;
    }
    RedisDown(&pub, now);
  }

  void StartScan(int64_t now) {
    RedisCommand(&pub, {"XREAD", "COUNT", std::to_string(kBatch), "STREAMS", cfg.key, scan_from},
                 kTagScan, now);
  }

  // After a connection is made: the bans whose reply was lost are looked
  // for in the stream first, so that none of them goes in twice.
  void PubConnected(int64_t now) {
    if (!doubt.empty()) {
      Say("looking in the stream for %zu bans whose replies were lost", doubt.size());
      scanning = true;
      scan_from = acked_id;
      StartScan(now);
    }
  }

  void EndScan() {
    if (!doubt.empty()) Say("%zu bans were not in the stream: sending them again", doubt.size());
    scanning = false;
    for (auto it = doubt.rbegin(); it != doubt.rend(); ++it) queue.push_front(*it);
    doubt.clear();
  }

  void TakeScan(const redisReply* r, int64_t now) {
    const redisReply* entries = nullptr;
    if (r->type == REDIS_REPLY_ARRAY && r->elements == 1 && r->element[0]->type == REDIS_REPLY_ARRAY &&
        r->element[0]->elements == 2) {
      entries = r->element[0]->element[1];
    }
    if (!entries || entries->type != REDIS_REPLY_ARRAY || entries->elements == 0) {
      EndScan();
      return;
    }
    std::unordered_set<std::string> found;
    for (size_t i = 0; i < entries->elements; ++i) {
      std::string id;
      Ban b;
      bool is_ban = BanFromEntry(entries->element[i], &id, &b);
      // An entry that is no ban still moves the search on: a batch of them
      // would otherwise be read again and again.
      if (!id.empty()) scan_from = id;
      if (!is_ban) continue;
      if (b.host == cfg.host) found.insert(b.key);
    }
    std::vector<Ban> left;
    for (Ban& b : doubt) {
      if (!found.count(b.key)) left.push_back(b);
    }
    if (left.size() != doubt.size()) {
      Say("%zu bans sent before the connection broke were in the stream already",
          doubt.size() - left.size());
    }
    doubt.swap(left);
    if (doubt.empty()) {
      EndScan();
    } else {
      StartScan(now);
    }
  }

  void SendXadds(int64_t now) {
    if (pub.state != RedisConn::kUp || scanning) return;
    while (!queue.empty() && sent.size() < kWindow) {
      RedisCommand(&pub, XaddArgv(cfg.key, cfg.maxlen, queue.front()), kTagXadd, now);
      sent.push_back(queue.front());
      queue.pop_front();
    }
  }

  // false when the connection must go.
  bool TakePubReply(const TaggedReply& t, int64_t now, std::string* why) {
    const redisReply* r = t.reply;
    if (t.tag == kTagAuth) {
      if (r->type == REDIS_REPLY_ERROR) {
        *why = std::string("AUTH refused: ") + r->str;
        return false;
      }
      return true;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      *why = std::string(t.tag == kTagXadd ? "XADD" : "XREAD") + " refused: " + r->str;
      if (t.tag == kTagXadd && !sent.empty()) {
        // Refused is not added: this one goes back in front, unsent.
        queue.push_front(sent.front());
        sent.pop_front();
      }
      return false;
    }
    if (t.tag == kTagScan) {
      TakeScan(r, now);
      return true;
    }
    if (sent.empty()) {
      *why = "a reply to no XADD";
      return false;
    }
    acked_id.assign(r->str ? r->str : "", r->str ? r->len : 0);
    sent.pop_front();
    if (pub_failure_told || dropped) {
      if (dropped) Say("%lu bans were dropped while the queue was full", dropped);
      Say("publishing to redis %s:%s again", cfg.redis.host.c_str(), cfg.redis.port.c_str());
      pub_failure_told = false;
      dropped = 0;
    }
    return true;
  }

  // ---- reading ----

  void SubDown(const std::string& why, int64_t now) {
    xread_waiting = false;
    if (!sub_failure_told) {
      Say("error: redis %s:%s (reading): %s", cfg.redis.host.c_str(), cfg.redis.port.c_str(),
          why.c_str());
      sub_failure_told = true;
    }
    RedisDown(&sub, now);
  }

  // The position is handed to the writer at most every kPositionEveryMs
  // while entries flow, and at once when they stop: a file flushed to disk
  // for every batch would keep the disk busy. A process killed in between
  // reads those entries again, and the daemon finds their bans already made.
  void SavePosition(int64_t now, bool at_once) {
    int err = writer->LastError();
    if (err && !position_failure_told) {
      Say("error: writing %s: %s", cfg.position.c_str(), strerror(err));
      position_failure_told = true;
    } else if (!err && position_failure_told) {
      Say("%s written again", cfg.position.c_str());
      position_failure_told = false;
    }
    // POS counts the entries read, not yet the ones delivered: while some
    // still wait for the daemon, the file stays where it was.
    if (!to_daemon.empty()) return;
    if (pos == saved_pos || (!at_once && now < position_due_ms)) return;
    writer->Offer(pos);
    saved_pos = pos;
    position_due_ms = now + kPositionEveryMs;
  }

  void AskNext(int64_t now) {
    if (sub.state == RedisConn::kDown || xread_waiting || !to_daemon.empty()) return;
    RedisCommand(&sub, {"XREAD", "COUNT", std::to_string(kBatch), "BLOCK", std::to_string(kBlockMs),
                        "STREAMS", cfg.key, pos},
                 kTagXread, now);
    xread_waiting = true;
  }

  bool TakeSubReply(const TaggedReply& t, int64_t now, std::string* why) {
    const redisReply* r = t.reply;
    if (r->type == REDIS_REPLY_ERROR) {
      *why = std::string(t.tag == kTagAuth ? "AUTH" : "XREAD") + " refused: " + r->str;
      return false;
    }
    if (t.tag == kTagAuth) return true;
    xread_waiting = false;
    if (sub_failure_told) {
      Say("reading from redis %s:%s again", cfg.redis.host.c_str(), cfg.redis.port.c_str());
      sub_failure_told = false;
    }
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 1) return true;  // nil: nothing new
    const redisReply* stream = r->element[0];
    if (stream->type != REDIS_REPLY_ARRAY || stream->elements != 2 ||
        stream->element[1]->type != REDIS_REPLY_ARRAY) {
      *why = "an XREAD reply of another shape";
      return false;
    }
    const redisReply* entries = stream->element[1];
    for (size_t i = 0; i < entries->elements; ++i) {
      std::string id;
      Ban b;
      if (!BanFromEntry(entries->element[i], &id, &b)) {
        if (!id.empty()) {
          Say("error: stream entry %s is no ban: skipped", id.c_str());
          pos = id;
        }
        continue;
      }
      pos = id;
      if (b.host == cfg.host) continue;
      std::vector<unsigned char> d(20);
      size_t n = FleetRequest(b, now, d.data());
      if (n == 0) continue;  // ran out already
      d.resize(n);
      to_daemon.push_back(d);
    }
    return true;
  }

  // ---- the loop ----

  // Everything that can go on without waiting: copies taken and published,
  // the fleet's bans handed to the daemon, the next read asked for, and
  // what that queued written at once rather than after another poll.
  void Progress(int64_t now) {
    TakeCopies(now);
    SendXadds(now);
    if (FeedDaemon(now)) SavePosition(now, false);
    AskNext(now);
    Flush(&pub, true, now);
    Flush(&sub, false, now);
  }

  void Flush(RedisConn* c, bool is_pub, int64_t now) {
    if (c->state != RedisConn::kUp || c->out.empty()) return;
    std::string why;
    if (!RedisWrite(c, &why)) is_pub ? PubDown(why, now) : SubDown(why, now);
  }

  // Whatever the event: a TLS handshake waits for either, and a TLS read
  // that waited to write is retried by RedisWrite.
  void Drive(RedisConn* c, bool is_pub, short /*revents*/, int64_t now) {
    std::string why;
    bool ok = RedisWrite(c, &why);
    if (ok && c->state == RedisConn::kUp) {
      std::vector<TaggedReply> replies;
      ok = RedisRead(c, now, &replies, &why);
      for (const TaggedReply& t : replies) {
        if (ok) ok = is_pub ? TakePubReply(t, now, &why) : TakeSubReply(t, now, &why);
        freeReplyObject(t.reply);
      }
    }
    if (!ok) is_pub ? PubDown(why, now) : SubDown(why, now);
  }

  void Connect(RedisConn* c, bool is_pub, int64_t now) {
    if (c->state != RedisConn::kDown || now < c->retry_at_ms) return;
    std::string why;
    if (!RedisConnect(c, cfg.redis, now, &why)) {
      is_pub ? PubDown(why, now) : SubDown(why, now);
      return;
    }
    if (is_pub) PubConnected(now);
  }

  void CheckTimeouts(RedisConn* c, bool is_pub, int64_t now) {
    if (c->state == RedisConn::kDown || c->tags.empty()) return;
    int64_t limit = kReplyTimeoutMs + (is_pub ? 0 : kBlockMs);
    if (now - c->last_reply_ms > limit) {
      is_pub ? PubDown("no reply", now) : SubDown("no reply", now);
    }
  }

  int Run() {
    struct sockaddr_un a;
    if (!FillAddr(cfg.daemon_sock, &a)) {
      Say("error: daemon socket path %s is too long", cfg.daemon_sock.c_str());
      return 1;
    }
    if (!OpenCopySocket()) return 1;
    int err;
    if (!ReadPosition(cfg.position, &pos, &err)) {
      if (err != ENOENT) {
        Say("error: %s: %s", cfg.position.c_str(), strerror(err));
        return 1;
      }
      pos = cfg.start_id;
      Say("no position in %s: reading the stream from %s", cfg.position.c_str(), pos.c_str());
    }
    saved_pos = pos;
    acked_id = pos;
    PositionWriter position_writer(cfg.position, pos);
    writer = &position_writer;
    position_writer.Start();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    run = std::to_string(ts.tv_sec) + "." + std::to_string(ts.tv_nsec / 1000) + "." +
          std::to_string(getpid());
    Say("sharing bans of %s through stream %s at redis %s:%s", cfg.host.c_str(), cfg.key.c_str(),
        cfg.redis.host.c_str(), cfg.redis.port.c_str());

    while (!g_stop) {
      int64_t now = NowMs();
      Connect(&pub, true, now);
      Connect(&sub, false, now);
      CheckTimeouts(&pub, true, now);
      CheckTimeouts(&sub, false, now);
      Progress(now);

      struct pollfd fds[4] = {
          {copy_fd, POLLIN, 0},
          {pub.fd, RedisEvents(pub), 0},
          {sub.fd, RedisEvents(sub), 0},
          {daemon_fd, static_cast<short>(to_daemon.empty() ? 0 : POLLOUT), 0},
      };
      int64_t wake = now + 1000;
      if (pub.state == RedisConn::kDown) wake = std::min(wake, pub.retry_at_ms);
      if (sub.state == RedisConn::kDown) wake = std::min(wake, sub.retry_at_ms);
      if (!to_daemon.empty() && daemon_fd == -1) wake = std::min(wake, daemon_retry_ms);
      if (pos != saved_pos && to_daemon.empty()) wake = std::min(wake, position_due_ms);
      int n = poll(fds, 4, static_cast<int>(std::max<int64_t>(0, wake - now)));
      now = NowMs();
      // Entries stopped coming: where they stopped is written now.
      if (n == 0) SavePosition(now, true);
      if (n <= 0) continue;
      if (fds[1].revents && pub.fd != -1) Drive(&pub, true, fds[1].revents, now);
      if (fds[2].revents && sub.fd != -1) Drive(&sub, false, fds[2].revents, now);
      Progress(now);
    }
    SavePosition(NowMs(), true);
    position_writer.Stop();
    if (position_writer.LastError()) {
      Say("error: writing %s: %s", cfg.position.c_str(), strerror(position_writer.LastError()));
    }
    unlink(cfg.copy_sock.c_str());
    size_t left = queue.size() + sent.size() + doubt.size();
    if (left) Say("stopping with %zu bans not published", left);
    return 0;
  }
};

}  // namespace

int RunShare(const ShareConfig& config) {
  struct sigaction sa = {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  Share share(config);
  return share.Run();
}
