#include "share/reading.h"

#include <cstring>
#include <vector>

#include <hiredis/hiredis.h>

#include "datagram/datagram.h"
#include "share/ban_entry.h"
#include "share/daemon_link.h"
#include "share/say.h"
#include "share/share_metrics.h"
#include "share/config.h"

RedisConn g_sub;
std::string g_pos;
std::string g_saved_pos;
PositionWriter* g_writer = nullptr;
int64_t g_position_due_ms = 0;

namespace {

bool g_xread_waiting = false;
bool g_position_failure_told = false;
bool g_sub_failure_told = false;

}  // namespace

void SubDown(const std::string& why, int64_t now) {
  g_xread_waiting = false;
  if (!g_sub_failure_told) {
    Say("error: redis %s:%s (reading): %s", g_config.redis.host.c_str(),
        g_config.redis.port.c_str(), why.c_str());
    g_sub_failure_told = true;
  }
  RedisDown(&g_sub, now);
}

// The position is handed over at most every kPositionEveryMs while entries
// flow, and at once when they stop: a file flushed to disk for every batch
// would keep the disk busy. A process killed in between reads those
// entries again, and the daemon finds their bans already made.
void SavePosition(int64_t now, bool at_once) {
  int err = g_writer->LastError();
  if (err && !g_position_failure_told) {
    Say("error: writing %s: %s", g_config.position.c_str(), strerror(err));
    g_position_failure_told = true;
  } else if (!err && g_position_failure_told) {
    Say("%s written again", g_config.position.c_str());
    g_position_failure_told = false;
  }
  // g_pos counts the entries read, not yet the ones delivered: while some
  // still wait for the daemon, the file stays where it was.
  if (!g_to_daemon.empty()) return;
  if (g_pos == g_saved_pos || (!at_once && now < g_position_due_ms)) return;
  g_writer->Offer(g_pos);
  g_saved_pos = g_pos;
  g_position_due_ms = now + kPositionEveryMs;
}

void AskNext(int64_t now) {
  if (g_sub.state == RedisConn::kDown || g_xread_waiting || !g_to_daemon.empty()) return;
  RedisCommand(&g_sub,
               {"XREAD", "COUNT", std::to_string(kBatch), "BLOCK", std::to_string(kBlockMs),
                "STREAMS", g_config.key, g_pos},
               kTagXread, now);
  g_xread_waiting = true;
}

bool TakeSubReply(const TaggedReply& t, int64_t now, std::string* why) {
  const redisReply* r = t.reply;
  if (r->type == REDIS_REPLY_ERROR) {
    *why = std::string(t.tag == kTagAuth ? "AUTH" : "XREAD") + " refused: " + r->str;
    return false;
  }
  if (t.tag == kTagAuth) return true;
  g_xread_waiting = false;
  if (g_sub_failure_told) {
    Say("reading from redis %s:%s again", g_config.redis.host.c_str(),
        g_config.redis.port.c_str());
    g_sub_failure_told = false;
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
        g_pos = id;
      }
      continue;
    }
    g_pos = id;
    if (int64_t ms = StreamIdMs(id)) g_share_metrics.newest_ms = ms;
    if (b.host == g_config.host) continue;
    ++g_share_metrics.received;
    std::vector<unsigned char> d(kDatagramMaxBytes);
    size_t n = FleetRequest(b, now, d.data());
    if (n == 0) continue;  // ran out already
    d.resize(n);
    g_to_daemon.push_back(d);
    ++g_share_metrics.delivered;
  }
  return true;
}
