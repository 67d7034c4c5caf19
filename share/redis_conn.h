// One connection to Redis, driven without blocking from the sharing
// process's poll loop: the socket is ours, hiredis only writes the commands
// and reads the replies. Replies come back in the order of the commands,
// and each command carries a tag so that its reply finds its meaning.
#ifndef DROPMOAT_SHARE_REDIS_CONN_H_
#define DROPMOAT_SHARE_REDIS_CONN_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct redisReader;
struct redisReply;

struct RedisTarget {
  std::string host;      // name or address
  std::string port;      // number
  std::string user;      // ACL user, empty for AUTH with the password alone
  std::string password;  // empty: no AUTH
};

struct RedisConn {
  enum State { kDown, kConnecting, kUp };
  State state = kDown;
  int fd = -1;
  redisReader* reader = nullptr;
  std::string out;           // command bytes not yet written
  std::deque<int> tags;      // the tag of each command without its reply
  int64_t retry_at_ms = 0;   // when a connection that is down tries again
  int backoff_ms = 0;        // the wait before the next attempt after a failure
  int connect_backoff_ms = 0;  // backoff_ms when the connect went through
  // When the last reply came, or when a command was queued while none was
  // waiting: a connection whose replies stop coming is given up.
  int64_t last_reply_ms = 0;
};

// A reply to the AUTH that opens every connection.
constexpr int kTagAuth = -1;

// Starts a connection (address lookup, then a connect that does not wait)
// and queues AUTH when there is a password. false, with the reason in
// WHY, when it failed at once; the caller then calls RedisDown.
bool RedisConnect(RedisConn* c, const RedisTarget& t, int64_t now_ms, std::string* why);
// Queues one command with the tag its reply will carry.
void RedisCommand(RedisConn* c, const std::vector<std::string>& argv, int tag, int64_t now_ms);
// Called when poll says the socket is writable: finishes the connect,
// writes what is queued. false, with WHY, when the connection failed.
bool RedisWrite(RedisConn* c, std::string* why);
// Called when poll says the socket is readable: reads what is there and
// hands each complete reply, with its tag, to REPLIES (the caller frees
// them with freeReplyObject). false, with WHY, when the connection closed
// or the bytes were not the protocol.
struct TaggedReply {
  int tag;
  redisReply* reply;
};
bool RedisRead(RedisConn* c, int64_t now_ms, std::vector<TaggedReply>* replies, std::string* why);
// Closes the connection and sets the time of the next attempt: the wait
// doubles from 100 ms up to 5 s, and starts again from 100 ms once a
// connect went through, unless the server refused a command on it (an
// error reply: a wrong password or a missing right is no reason to try
// again ten times a second).
void RedisDown(RedisConn* c, int64_t now_ms);
// The poll events the connection waits for.
short RedisEvents(const RedisConn& c);

#endif
