// The reading side of the sharing process: the other members' streams are
// read together (one XREAD BLOCK) from each one's position on, every ban
// in them becomes a request for the daemon, named after the stream it came
// from, and the next read is asked for once what was read has been sent.
// The positions are handed to the writer only once the daemon has recorded
// what they cover: every datagram sent before them taken from its socket,
// then the record's window on disk waited out.
#ifndef DROPMOAT_SHARE_READING_H_
#define DROPMOAT_SHARE_READING_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "datagram/record_window.h"
#include "share/position_writer.h"
#include "share/redis_conn.h"

constexpr int kTagXread = 3;
constexpr int kTagLast = 4;
constexpr int kBlockMs = 5000;
constexpr int64_t kPositionEveryMs = 100;
// A position passes a ban only once the daemon has taken every datagram
// sent before the position was (DaemonTookAll, asked after kTakenLookMs,
// the wait doubling up to kTakenLookMaxMs while it has not) and then
// kRecordedAfterMs have passed: the record's window to the disk and a
// margin for the daemon's batch between taking a datagram and appending
// its ban, and for the fdatasync itself. What a reboot then reads again,
// past the position, either is in the record (put back, and so "already
// blocked") or never reached the daemon's record (a new ban): none is lost.
constexpr int64_t kRecordedAfterMs = kRecordSyncWindowMs + 150;
constexpr int64_t kTakenLookMs = 2;
constexpr int64_t kTakenLookMaxMs = 100;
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
extern bool g_pos_moved;         // a position not yet handed to the writer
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
// Takes the positions, at most every kPositionEveryMs unless AT_ONCE and
// only while nothing read waits to be sent, and hands them to the writer
// once the daemon has taken all that was sent before them and
// kRecordedAfterMs have passed (g_position_due_ms is when to look again);
// says when the writer's last write failed, or worked again.
void SavePosition(int64_t now, bool at_once);
// Asks for the next batch, unless one is asked for already, what the last
// one brought still waits to be sent, or the positions taken wait for the
// daemon to take what was sent (under a steady flow its queue might
// otherwise never be seen empty).
void AskNext(int64_t now);
// One reply on the reading connection; false, with WHY, when the
// connection must go.
bool TakeSubReply(const TaggedReply& t, int64_t now, std::string* why);
void SubDown(const std::string& why, int64_t now);

#endif
