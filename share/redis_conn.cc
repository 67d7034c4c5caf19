#include "share/redis_conn.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <hiredis/hiredis.h>

namespace {

constexpr int kFirstBackoffMs = 100;
constexpr int kLastBackoffMs = 5000;

// Keepalive, so that a peer that vanished without a word (a cable, a
// tunnel) is noticed within about half a minute even on a quiet line.
void KeepAlive(int fd) {
  int on = 1, idle = 10, interval = 5, count = 3;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace

bool RedisConnect(RedisConn* c, const RedisTarget& t, int64_t now_ms, std::string* why) {
  struct addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int rc = getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found);
  if (rc != 0) {
    *why = std::string("looking up ") + t.host + ": " + gai_strerror(rc);
    return false;
  }
  c->fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c->fd == -1) {
    *why = std::string("socket: ") + strerror(errno);
    freeaddrinfo(found);
    return false;
  }
  KeepAlive(c->fd);
  rc = connect(c->fd, found->ai_addr, found->ai_addrlen);
  int err = errno;
  freeaddrinfo(found);
  if (rc == -1 && err != EINPROGRESS) {
    *why = std::string("connect: ") + strerror(err);
    return false;
  }
  c->state = RedisConn::kConnecting;
  c->reader = redisReaderCreate();
  c->out.clear();
  c->tags.clear();
  c->last_reply_ms = now_ms;
  if (!t.password.empty()) {
    std::vector<std::string> auth = {"AUTH"};
    if (!t.user.empty()) auth.push_back(t.user);
    auth.push_back(t.password);
    RedisCommand(c, auth, kTagAuth, now_ms);
  }
  return true;
}

void RedisCommand(RedisConn* c, const std::vector<std::string>& argv, int tag, int64_t now_ms) {
  std::vector<const char*> ptrs;
  std::vector<size_t> lens;
  for (const std::string& a : argv) {
    ptrs.push_back(a.data());
    lens.push_back(a.size());
  }
  char* cmd = nullptr;
  int n = redisFormatCommandArgv(&cmd, static_cast<int>(argv.size()), ptrs.data(), lens.data());
  if (n < 0) return;  // out of memory: the reply never comes, the timeout ends it
  if (c->tags.empty()) c->last_reply_ms = now_ms;
  c->out.append(cmd, static_cast<size_t>(n));
  redisFreeCommand(cmd);
  c->tags.push_back(tag);
}

bool RedisWrite(RedisConn* c, std::string* why) {
  if (c->state == RedisConn::kConnecting) {
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      *why = std::string("connect: ") + strerror(err);
      return false;
    }
    c->state = RedisConn::kUp;
    c->connect_backoff_ms = c->backoff_ms;
    c->backoff_ms = 0;
  }
  while (!c->out.empty()) {
    ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
    if (n == -1 && errno == EINTR) continue;
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == -1) {
      *why = std::string("send: ") + strerror(errno);
      return false;
    }
    c->out.erase(0, static_cast<size_t>(n));
  }
  return true;
}

bool RedisRead(RedisConn* c, int64_t now_ms, std::vector<TaggedReply>* replies, std::string* why) {
  char buf[65536];
  for (;;) {
    ssize_t n = recv(c->fd, buf, sizeof(buf), 0);
    if (n == -1 && errno == EINTR) continue;
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == -1) {
      *why = std::string("recv: ") + strerror(errno);
      return false;
    }
    if (n == 0) {
      *why = "the server closed the connection";
      return false;
    }
    redisReaderFeed(c->reader, buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof(buf)) break;
  }
  for (;;) {
    void* reply = nullptr;
    if (redisReaderGetReply(c->reader, &reply) != REDIS_OK) {
      *why = std::string("protocol: ") + c->reader->errstr;
      return false;
    }
    if (!reply) return true;
    if (c->tags.empty()) {
      freeReplyObject(reply);
      *why = "a reply to no command";
      return false;
    }
    c->last_reply_ms = now_ms;
    if (static_cast<redisReply*>(reply)->type == REDIS_REPLY_ERROR) {
      c->backoff_ms = std::max(c->backoff_ms, c->connect_backoff_ms);
    }
    replies->push_back({c->tags.front(), static_cast<redisReply*>(reply)});
    c->tags.pop_front();
  }
}

void RedisDown(RedisConn* c, int64_t now_ms) {
  if (c->fd != -1) close(c->fd);
  c->fd = -1;
  if (c->reader) redisReaderFree(c->reader);
  c->reader = nullptr;
  c->out.clear();
  c->tags.clear();
  c->state = RedisConn::kDown;
  c->backoff_ms = c->backoff_ms == 0 ? kFirstBackoffMs : std::min(2 * c->backoff_ms, kLastBackoffMs);
  c->retry_at_ms = now_ms + c->backoff_ms;
}

short RedisEvents(const RedisConn& c) {
  if (c.state == RedisConn::kDown) return 0;
  if (c.state == RedisConn::kConnecting) return POLLOUT;
  return static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT));
}
