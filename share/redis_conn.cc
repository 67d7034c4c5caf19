#include "share/redis_conn.h"

#include <arpa/inet.h>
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
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "share/tls_context.h"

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

bool IsAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A TLS session on the socket that accepts only a certificate the CA
// signed for HOST: its name, or its address when HOST is one.
bool StartTls(RedisConn* c, const RedisTarget& t, std::string* why) {
  ERR_clear_error();
  c->ssl = SSL_new(t.tls);
  if (!c->ssl || SSL_set_fd(c->ssl, c->fd) != 1) {
    *why = "TLS: " + TlsErrorText("no session");
    return false;
  }
  bool named = !IsAddress(t.host);
  int ok = named ? SSL_set1_host(c->ssl, t.host.c_str())
                 : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl), t.host.c_str());
  if (ok != 1 || (named && SSL_set_tlsext_host_name(c->ssl, t.host.c_str()) != 1)) {
    *why = "TLS: cannot check the certificate against " + t.host;
    ERR_clear_error();
    return false;
  }
  return true;
}

// Why a TLS call that returned RC failed: the server's certificate first,
// since that is the failure an administrator must act on.
std::string TlsFailure(SSL* ssl, int rc, int err, const char* what) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return std::string("TLS: the server's certificate was refused: ") +
           X509_verify_cert_error_string(verify);
  }
  if (err == SSL_ERROR_ZERO_RETURN) return "the server closed the connection";
  if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    if (rc == 0 || errno == 0) {
      return std::string("the server closed the connection during ") + what;
    }
    return std::string(what) + ": " + strerror(errno);
  }
  return std::string(what) + ": " + TlsErrorText("failed");
}

// One step of the handshake, which begins once the TCP connect is done;
// false with WHY when it failed. Done when c->handshaking is false.
bool Handshake(RedisConn* c, std::string* why) {
  ERR_clear_error();
  int rc = SSL_connect(c->ssl);
  if (rc == 1) {
    c->handshaking = false;
    c->handshake_wants = 0;
    return true;
  }
  int err = SSL_get_error(c->ssl, rc);
  if (err == SSL_ERROR_WANT_READ) c->handshake_wants = POLLIN;
  if (err == SSL_ERROR_WANT_WRITE) c->handshake_wants = POLLOUT;
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
  *why = TlsFailure(c->ssl, rc, err, "the TLS handshake");
  return false;
}

// Writes what is queued until the socket is full.
bool WriteOut(RedisConn* c, std::string* why) {
  while (!c->out.empty()) {
    if (c->ssl) {
      ERR_clear_error();
      int len = static_cast<int>(std::min<size_t>(c->out.size(), 1 << 20));
      int n = SSL_write(c->ssl, c->out.data(), len);
      int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, n);
      c->write_needs_read = err == SSL_ERROR_WANT_READ;
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
      if (err != SSL_ERROR_NONE) {
        *why = TlsFailure(c->ssl, n, err, "TLS write");
        return false;
      }
      c->out.erase(0, static_cast<size_t>(n));
      continue;
    }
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

// Reads what the socket holds into the reply reader. A TLS read stops
// only when it needs the socket again, so nothing it decrypted is left
// behind where poll cannot see it.
// What of the N bytes at BUF passes the reply's bound goes to the reader.
bool Feed(RedisConn* c, const char* buf, size_t n, std::string* why) {
  std::string passed;
  if (!ReplyBoundFeed(&c->bound, buf, n, &passed, why)) return false;
  redisReaderFeed(c->reader, passed.data(), passed.size());
  return true;
}

bool ReadIn(RedisConn* c, std::string* why) {
  char buf[65536];
  for (;;) {
    if (c->ssl) {
      ERR_clear_error();
      int n = SSL_read(c->ssl, buf, sizeof(buf));
      int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, n);
      c->read_needs_write = err == SSL_ERROR_WANT_WRITE;
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return true;
      if (err != SSL_ERROR_NONE) {
        *why = TlsFailure(c->ssl, n, err, "TLS read");
        return false;
      }
      // The session holds: the server took this host's certificate, which
      // with TLS 1.3 the client learns only now. The connection counts as
      // one that went through.
      if (!c->heard) {
        c->heard = true;
        c->connect_backoff_ms = c->backoff_ms;
        c->backoff_ms = 0;
      }
      if (!Feed(c, buf, static_cast<size_t>(n), why)) return false;
      continue;
    }
    ssize_t n = recv(c->fd, buf, sizeof(buf), 0);
    if (n == -1 && errno == EINTR) continue;
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n == -1) {
      *why = std::string("recv: ") + strerror(errno);
      return false;
    }
    if (n == 0) {
      *why = "the server closed the connection";
      return false;
    }
    if (!Feed(c, buf, static_cast<size_t>(n), why)) return false;
    if (static_cast<size_t>(n) < sizeof(buf)) return true;
  }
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
  if (t.tls && !StartTls(c, t, why)) return false;
  c->state = RedisConn::kConnecting;
  c->reader = redisReaderCreate();
  c->bound = ReplyBound{};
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

void RedisCommand(RedisConn* c, const std::vector<std::string>& argv, int tag, int64_t now_ms,
                  size_t field_depth) {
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
  c->bound.field_depths.push_back(field_depth);
}

bool RedisWrite(RedisConn* c, std::string* why) {
  if (c->state == RedisConn::kConnecting && !c->handshaking) {
    int err = 0;
    socklen_t len = sizeof(err);
    getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      *why = std::string("connect: ") + strerror(err);
      return false;
    }
    if (c->ssl) {
      c->handshaking = true;
      c->handshake_wants = POLLOUT;
    } else {
      c->state = RedisConn::kUp;
      c->connect_backoff_ms = c->backoff_ms;
      c->backoff_ms = 0;
    }
  }
  if (c->handshaking) {
    if (!Handshake(c, why)) return false;
    if (c->handshaking) return true;
    c->state = RedisConn::kUp;
  }
  if (c->state != RedisConn::kUp) return true;
  if (c->read_needs_write && !ReadIn(c, why)) return false;
  return WriteOut(c, why);
}

bool RedisRead(RedisConn* c, int64_t now_ms, std::vector<TaggedReply>* replies, std::string* why) {
  if (!ReadIn(c, why)) return false;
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
  // No close_notify: the connection is given up, and a shutdown that
  // waited for the server would block the loop.
  if (c->ssl) SSL_free(c->ssl);
  c->ssl = nullptr;
  c->handshaking = false;
  c->handshake_wants = 0;
  c->write_needs_read = false;
  c->read_needs_write = false;
  c->heard = false;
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
  if (c.handshaking) return c.handshake_wants;
  if (c.state == RedisConn::kConnecting) return POLLOUT;
  // A write that waits to read is retried when the socket is readable;
  // asking for POLLOUT meanwhile would only spin.
  bool write = (!c.out.empty() && !c.write_needs_read) || c.read_needs_write;
  return static_cast<short>(POLLIN | (write ? POLLOUT : 0));
}
