// One connection to Redis, driven without blocking from the sharing
// process's poll loop: the socket is ours, hiredis only writes the commands
// and reads the replies. Replies come back in the order of the commands,
// and each command carries a tag so that its reply finds its meaning. With
// a TLS context the socket carries a TLS session, still without blocking:
// a TLS read that must first write (or a write that must first read) is
// retried by the connection itself when the socket is ready for it.
#ifndef DROPMOAT_SHARE_REDIS_CONN_H_
#define DROPMOAT_SHARE_REDIS_CONN_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "share/reply_bound.h"

struct redisReader;
struct redisReply;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

struct RedisTarget {
  std::string host;      // name or address
  std::string port;      // number
  std::string user;      // ACL user, empty for AUTH with the password alone
  std::string password;  // empty: no AUTH
  SSL_CTX* tls = nullptr;  // nullptr: plain TCP (a tunnel, a private network)
};

struct RedisConn {
  // kConnecting lasts until the TLS handshake, when there is one, is done
  // too: a server refused there never sees a command.
  enum State { kDown, kConnecting, kUp };
  State state = kDown;
  int fd = -1;
  SSL* ssl = nullptr;
  bool handshaking = false;        // TCP is up, the TLS handshake is not done
  short handshake_wants = 0;       // POLLIN or POLLOUT: what the handshake waits for
  bool write_needs_read = false;  // the last TLS write waits for the socket to be readable
  bool read_needs_write = false;  // the last TLS read waits for it to be writable
  bool heard = false;             // the server sent something through the session
  redisReader* reader = nullptr;
  std::string out;           // command bytes not yet written
  std::deque<int> tags;      // the tag of each command without its reply
  int64_t retry_at_ms = 0;   // when a connection that is down tries again
  int backoff_ms = 0;        // the wait before the next attempt after a failure
  int connect_backoff_ms = 0;  // backoff_ms when the connect went through
  // When the last reply came, or when a command was queued while none was
  // waiting: a connection whose replies stop coming is given up.
  int64_t last_reply_ms = 0;
  ReplyBound bound;  // what of the replies reaches the reader
};

// A reply to the AUTH that opens every connection.
constexpr int kTagAuth = -1;

// Starts a connection (address lookup, then a connect that does not wait)
// and queues AUTH when there is a password. false, with the reason in
// WHY, when it failed at once; the caller then calls RedisDown.
bool RedisConnect(RedisConn* c, const RedisTarget& t, int64_t now_ms, std::string* why);
// Queues one command with the tag its reply will carry.
// FIELD_DEPTH is where the reply holds its entries' field lists
// (share/reply_bound.h).
void RedisCommand(RedisConn* c, const std::vector<std::string>& argv, int tag, int64_t now_ms,
                  size_t field_depth = kFieldListDepth);
// Called on any poll event of the socket: finishes the connect, steps the
// TLS handshake, retries a TLS read that waited to write, and writes what
// is queued. false, with WHY, when the connection failed.
bool RedisWrite(RedisConn* c, std::string* why);
// Called after RedisWrite on any poll event of a connection that is up
// (a TLS read may have just been retried there): reads what is there and
// hands each complete reply, with its tag, to REPLIES (the caller frees
// them with freeReplyObject). false, with WHY, when the connection closed
// or the bytes were not the protocol. The replies pass the connection's
// ReplyBound first (share/reply_bound.h).
struct TaggedReply {
  int tag;
  redisReply* reply;
};
bool RedisRead(RedisConn* c, int64_t now_ms, std::vector<TaggedReply>* replies, std::string* why);
// Closes the connection and sets the time of the next attempt: the wait
// doubles from 100 ms up to 5 s, and starts again from 100 ms once a
// connect went through (with TLS: once the server sent something through
// the session, which a refused certificate on either side never does),
// unless the server refused a command on it (an error reply: a wrong
// password or a missing right is no reason to try again ten times a
// second).
void RedisDown(RedisConn* c, int64_t now_ms);
// The poll events the connection waits for.
short RedisEvents(const RedisConn& c);

#endif
