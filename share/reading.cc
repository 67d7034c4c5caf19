#include "share/reading.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <hiredis/hiredis.h>

#include "datagram/datagram.h"
#include "share/ban_entry.h"
#include "share/daemon_link.h"
#include "share/position_file.h"
#include "share/say.h"
#include "share/share_metrics.h"
#include "share/config.h"

RedisConn g_sub;
std::vector<MemberStream> g_streams;
bool g_pos_moved = false;
PositionWriter* g_writer = nullptr;
int64_t g_position_due_ms = 0;

namespace {

bool g_xread_waiting = false;
std::deque<std::string> g_checks;  // the hosts whose last entry was asked for, in order
int64_t g_next_check_ms = 0;
bool g_position_failure_told = false;
bool g_sub_failure_told = false;

// The positions taken, on their way to the writer (empty: none), whether
// the daemon has taken every datagram sent before them, and the next wait
// for it to.
std::string g_held;
bool g_held_taken = false;
int64_t g_taken_look_ms = kTakenLookMs;

bool IsStringReply(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS);
}

MemberStream* StreamNamed(const redisReply* key) {
  if (!IsStringReply(key)) return nullptr;
  for (MemberStream& s : g_streams) {
    if (s.key.size() == key->len && memcmp(s.key.data(), key->str, key->len) == 0) return &s;
  }
  return nullptr;
}

// The entries of one member's stream.
void TakeEntries(MemberStream* s, const redisReply* entries, int64_t now) {
  for (size_t i = 0; i < entries->elements; ++i) {
    std::string id;
    Ban b;
    bool is_ban = BanFromEntry(entries->element[i], &id, &b);
    if (!id.empty()) {
      s->pos = id;
      g_pos_moved = true;
    }
    if (!is_ban) {
      // Whatever a member wrote costs it this entry and every reader one
      // line, once: the position is past it.
      Say("error: entry %s of %s's stream is no ban (a field missing, malformed, too long, "
          "twice or unknown): skipped",
          id.empty() ? "without an id" : id.c_str(), s->host.c_str());
      continue;
    }
    b.host = s->host;
    int64_t ms = StreamIdMs(id);
    if (ms > g_share_metrics.newest_ms) g_share_metrics.newest_ms = ms;
    ++g_share_metrics.received;
    std::vector<unsigned char> d(kDatagramMaxBytes);
    size_t n = FleetRequest(b, now, d.data());
    if (n == 0) continue;  // ran out already
    d.resize(n);
    g_to_daemon.push_back(d);
    ++g_share_metrics.delivered;
  }
}

// The two numbers of a stream id (IsStreamId holds).
void IdParts(const std::string& id, unsigned long long* ms, unsigned long long* seq) {
  *ms = strtoull(id.c_str(), nullptr, 10);
  *seq = strtoull(id.c_str() + id.find('-') + 1, nullptr, 10);
}

bool IdBefore(const std::string& a, const std::string& b) {
  unsigned long long ams, aseq, bms, bseq;
  IdParts(a, &ams, &aseq);
  IdParts(b, &bms, &bseq);
  return ams < bms || (ams == bms && aseq < bseq);
}

bool AheadOfTime(const MemberStream& s, int64_t now) {
  unsigned long long ms, seq;
  IdParts(s.pos, &ms, &seq);
  return ms > static_cast<unsigned long long>(now + kFutureMs);
}

// The reply to XREVRANGE KEY + - COUNT 1 of HOST's stream.
void TakeLast(const std::string& host, const redisReply* r) {
  MemberStream* s = nullptr;
  for (MemberStream& m : g_streams) {
    if (m.host == host) s = &m;
  }
  if (!s || r->type != REDIS_REPLY_ARRAY) return;
  std::string last;
  if (r->elements == 1 && r->element[0]->type == REDIS_REPLY_ARRAY &&
      r->element[0]->elements == 2 && IsStringReply(r->element[0]->element[0])) {
    last.assign(r->element[0]->element[0]->str, r->element[0]->element[0]->len);
  }
  if (!last.empty() && (!IsStreamId(last) || !IdBefore(last, s->pos))) return;
  Say("%s's stream was made anew (its last entry %s, our position %s): reading it from its "
      "beginning", host.c_str(), last.empty() ? "none" : last.c_str(), s->pos.c_str());
  s->pos = "0-0";
  g_pos_moved = true;
}

}  // namespace

void SetUpStreams(const std::map<std::string, std::string>& ids, const std::string& former) {
  g_streams.clear();
  for (const std::string& host : g_config.members) {
    if (host == g_config.host) continue;
    bool seen = false;
    for (const MemberStream& s : g_streams) seen = seen || s.host == host;
    if (seen) continue;
    auto it = ids.find(host);
    std::string pos = it != ids.end() ? it->second : !former.empty() ? former : g_config.start_id;
    g_streams.push_back({host, StreamKey(host), pos});
  }
}

std::string PositionsNow() {
  std::map<std::string, std::string> ids;
  for (const MemberStream& s : g_streams) ids[s.host] = s.pos;
  return PositionText(ids);
}

int StreamCount() {
  int n = g_streams.empty() ? 1 : static_cast<int>(g_streams.size());
  return std::clamp(kReadEntries / n, kStreamCountMin, kBatch);
}

void SubDown(const std::string& why, int64_t now) {
  g_xread_waiting = false;
  g_checks.clear();
  if (!g_sub_failure_told) {
    Say("error: redis %s:%s (reading): %s", g_config.redis.host.c_str(),
        g_config.redis.port.c_str(), why.c_str());
    g_sub_failure_told = true;
  }
  RedisDown(&g_sub, now);
}

// The positions are taken at most every kPositionEveryMs while entries
// flow, and at once when they stop: a file flushed to disk for every batch
// would keep the disk busy. A process killed before they reach the file
// reads those entries again, and the daemon finds their bans already made.
//
// They are taken only once every ban read up to them was sent, and handed
// over only once the daemon has recorded those bans: had the file been
// written as they were sent, bans still in the daemon's socket queue, or in
// its record's last window before the disk, when the power goes would be
// past the position and on no record, lost to this host for good.
void SavePosition(int64_t now, bool at_once) {
  int err = g_writer->LastError();
  if (err && !g_position_failure_told) {
    Say("error: writing %s: %s", g_config.position.c_str(), strerror(err));
    g_position_failure_told = true;
  } else if (!err && g_position_failure_told) {
    Say("%s written again", g_config.position.c_str());
    g_position_failure_told = false;
  }
  if (g_held.empty()) {
    // The positions count the entries read, not yet the ones sent: while
    // some still wait to be sent, the file stays where it was.
    if (!g_to_daemon.empty()) return;
    if (!g_pos_moved || (!at_once && now < g_position_due_ms)) return;
    g_held = PositionsNow();
    g_held_taken = false;
    g_taken_look_ms = kTakenLookMs;
  }
  // Datagrams sent after the positions were taken may be in the queue
  // too: the daemon's queue empty covers them as well.
  if (!g_held_taken) {
    if (!DaemonTookAll()) {
      g_position_due_ms = now + g_taken_look_ms;
      g_taken_look_ms = std::min(g_taken_look_ms * 2, kTakenLookMaxMs);
      return;
    }
    g_held_taken = true;
    g_position_due_ms = now + kRecordedAfterMs;
  }
  if (now < g_position_due_ms) return;
  g_writer->Offer(g_held);
  g_pos_moved = PositionsNow() != g_held;
  g_held.clear();
  g_position_due_ms = now + kPositionEveryMs;
}

void AskNext(int64_t now) {
  if (g_sub.state == RedisConn::kDown || g_xread_waiting || !g_to_daemon.empty()) return;
  if (!g_held.empty() && !g_held_taken) return;
  if (g_streams.empty()) return;
  if (now >= g_next_check_ms) {
    g_next_check_ms = now + kRenewCheckMs;
    for (const MemberStream& s : g_streams) {
      if (!AheadOfTime(s, now)) continue;
      RedisCommand(&g_sub, {"XREVRANGE", s.key, "+", "-", "COUNT", "1"}, kTagLast, now,
                   kRangeFieldListDepth);
      g_checks.push_back(s.host);
    }
  }
  std::vector<std::string> argv = {"XREAD", "COUNT", std::to_string(StreamCount()),
                                   "BLOCK", std::to_string(kBlockMs), "STREAMS"};
  for (const MemberStream& s : g_streams) argv.push_back(s.key);
  for (const MemberStream& s : g_streams) argv.push_back(s.pos);
  RedisCommand(&g_sub, argv, kTagXread, now);
  g_xread_waiting = true;
}

bool TakeSubReply(const TaggedReply& t, int64_t now, std::string* why) {
  const redisReply* r = t.reply;
  if (r->type == REDIS_REPLY_ERROR) {
    *why = std::string(t.tag == kTagAuth ? "AUTH" : t.tag == kTagLast ? "XREVRANGE" : "XREAD") +
           " refused: " + r->str;
    return false;
  }
  if (t.tag == kTagAuth) return true;
  if (t.tag == kTagLast) {
    if (!g_checks.empty()) {
      TakeLast(g_checks.front(), r);
      g_checks.pop_front();
    }
    return true;
  }
  g_xread_waiting = false;
  if (g_sub_failure_told) {
    Say("reading from redis %s:%s again", g_config.redis.host.c_str(),
        g_config.redis.port.c_str());
    g_sub_failure_told = false;
  }
  if (r->type != REDIS_REPLY_ARRAY) return true;  // nil: nothing new
  for (size_t i = 0; i < r->elements; ++i) {
    const redisReply* stream = r->element[i];
    MemberStream* s = nullptr;
    if (stream->type == REDIS_REPLY_ARRAY && stream->elements == 2) {
      s = StreamNamed(stream->element[0]);
    }
    if (!s || stream->element[1]->type != REDIS_REPLY_ARRAY) {
      *why = "an XREAD reply of another shape";
      return false;
    }
    TakeEntries(s, stream->element[1], now);
  }
  return true;
}
