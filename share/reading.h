// The reading side of the sharing process: the other members' streams are
// read together (one XREAD BLOCK) from each one's position on, every ban
// in them becomes a request for the daemon, named after the stream it came
// from, and the positions are handed to the writer once what was read has
// reached the daemon. The next read is asked for only then.
#ifndef DROPMOAT_SHARE_READING_H_
#define DROPMOAT_SHARE_READING_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "share/position_writer.h"
#include "share/redis_conn.h"

constexpr int kTagXread = 3;
constexpr int kTagLast = 4;
constexpr int kBlockMs = 5000;
constexpr int64_t kPositionEveryMs = 100;
// Entries of all streams one XREAD may bring: each stream is asked for its
// share, at least kStreamCountMin and at most kBatch. With the reply's
// bound per entry (share/reply_bound.h) this bounds one reply's bytes.
constexpr int kReadEntries = 4000;
constexpr int kStreamCountMin = 16;

// A position more than a day ahead of our clock is an id no server gave
// in time (an administrator's, or a member's that exhausted its stream):
// only a stream made anew goes on, with ids before it. Such a stream's
// last entry is looked at every kRenewCheckMs; when it is before the
// position, or there is none, the stream is read from its beginning.
constexpr int64_t kFutureMs = 86400000;
constexpr int64_t kRenewCheckMs = 10000;

struct MemberStream {
  std::string host;
  std::string key;
  std::string pos;  // read up to here; the file says so once applied
};

extern RedisConn g_sub;
extern std::vector<MemberStream> g_streams;  // every member's but ours
extern bool g_pos_moved;         // a position moved since it was handed over
extern PositionWriter* g_writer;
extern int64_t g_position_due_ms;

// The streams of g_config.members, but this host's, each from its position
// in IDS, else from FORMER (a position in the stream all hosts once
// shared), else from g_config.start_id.
void SetUpStreams(const std::map<std::string, std::string>& ids, const std::string& former);
// The position file's text for the streams' positions.
std::string PositionsNow();
// The COUNT of the XREAD for each stream.
int StreamCount();
// Hands the positions to the writer, at most every kPositionEveryMs unless
// AT_ONCE, and only while nothing read waits for the daemon; says when the
// writer's last write failed, or worked again.
void SavePosition(int64_t now, bool at_once);
// Asks for the next batch, unless one is asked for already or what the
// last one brought still waits for the daemon.
void AskNext(int64_t now);
// One reply on the reading connection; false, with WHY, when the
// connection must go.
bool TakeSubReply(const TaggedReply& t, int64_t now, std::string* why);
void SubDown(const std::string& why, int64_t now);

#endif
