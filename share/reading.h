// The reading side of the sharing process: the stream is read (XREAD
// BLOCK) from the position on, every other host's ban becomes a request
// for the daemon, and the position is handed to the writer once what was
// read has reached the daemon. The next read is asked for only then.
#ifndef DROPMOAT_SHARE_READING_H_
#define DROPMOAT_SHARE_READING_H_

#include <cstdint>
#include <string>

#include "share/position_writer.h"
#include "share/redis_conn.h"

constexpr int kTagXread = 3;
constexpr int kBlockMs = 5000;
constexpr int64_t kPositionEveryMs = 100;

extern RedisConn g_sub;
extern std::string g_pos;        // read up to here; the file says so once applied
extern std::string g_saved_pos;  // handed to the writer
extern PositionWriter* g_writer;
extern int64_t g_position_due_ms;

// Hands the position to the writer, at most every kPositionEveryMs unless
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
