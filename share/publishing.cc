#include "share/publishing.h"

#include <algorithm>
#include <cstddef>
#include <unordered_set>

#include <hiredis/hiredis.h>

#include "share/say.h"
#include "share/share_metrics.h"
#include "share/config.h"

RedisConn g_pub;
std::deque<Ban> g_queue;
std::deque<Ban> g_sent;
std::vector<Ban> g_doubt;
bool g_scanning = false;
std::string g_scan_from;
std::string g_acked_id;
std::string g_run;
unsigned long long g_next_n = 0;
unsigned long g_dropped = 0;
unsigned long g_refusals = 0;
int64_t g_hold_until_ms = 0;
bool g_pub_failure_told = false;

namespace {

// Refused bans of this round put back in front of the queue, in order.
size_t g_refused_back = 0;

void StartScan(int64_t now) {
  RedisCommand(&g_pub,
               {"XREAD", "COUNT", std::to_string(kBatch), "STREAMS", StreamKey(g_config.host),
                g_scan_from},
               kTagScan, now);
}

// The server refused BAN's XADD with TEXT. The replies of a window come in
// at once: the first refusal of a round starts the wait, the others of
// that round only go back to the queue behind it.
void Refused(const Ban& ban, const char* text, int64_t now) {
  bool first = false;
  if (now >= g_hold_until_ms) {
    g_refused_back = 0;
    int64_t wait = kFirstHoldMs << std::min<unsigned long>(g_refusals, 10);
    g_hold_until_ms = now + std::min(wait, kLastHoldMs);
    first = g_refusals++ == 0;
  }
  size_t at = std::min(g_refused_back++, g_queue.size());
  g_queue.insert(g_queue.begin() + static_cast<std::ptrdiff_t>(at), ban);
  if (!first) return;
  Say("error: redis %s:%s refused an XADD to %s: %s; publishing stops, %zu bans wait, "
      "one XADD tries again after %lld s, the wait doubling up to %lld s",
      g_config.redis.host.c_str(), g_config.redis.port.c_str(), StreamKey(g_config.host).c_str(),
      text, BansUnpublished(), static_cast<long long>(kFirstHoldMs / 1000),
      static_cast<long long>(kLastHoldMs / 1000));
}

void EndScan() {
  if (!g_doubt.empty()) Say("%zu bans were not in the stream: sending them again", g_doubt.size());
  g_scanning = false;
  for (auto it = g_doubt.rbegin(); it != g_doubt.rend(); ++it) g_queue.push_front(*it);
  g_doubt.clear();
}

}  // namespace

void QueueCopy(const Ban& copy, int64_t now) {
  Ban ban = copy;
  ban.time_ms = now;
  ban.host = g_config.host;
  ban.key = g_run + ":" + std::to_string(g_next_n++);
  if (BansUnpublished() >= g_config.queue_max && !g_queue.empty()) {
    if (g_dropped++ == 0) {
      Say("error: %zu bans wait to be published, the most kept: dropping the oldest",
          g_config.queue_max);
    }
    g_queue.pop_front();
  }
  g_queue.push_back(ban);
}

size_t BansUnpublished() {
  return g_queue.size() + g_sent.size() + g_doubt.size();
}

void PubDown(const std::string& why, int64_t now) {
  for (Ban& b : g_sent) g_doubt.push_back(b);
  g_sent.clear();
  g_scanning = false;
  if (!g_pub_failure_told) {
    Say("error: redis %s:%s (publishing): %s; %zu bans wait", g_config.redis.host.c_str(),
        g_config.redis.port.c_str(), why.c_str(), g_queue.size() + g_doubt.size());
    g_pub_failure_told = true;
  }
  RedisDown(&g_pub, now);
}

void PubConnected(int64_t now) {
  if (!g_doubt.empty()) {
    Say("looking in the stream for %zu bans whose replies were lost", g_doubt.size());
    g_scanning = true;
    g_scan_from = g_acked_id;
    StartScan(now);
  }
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
    if (!id.empty()) g_scan_from = id;
    if (is_ban) found.insert(b.key);
  }
  std::vector<Ban> left;
  for (Ban& b : g_doubt) {
    if (!found.count(b.key)) left.push_back(b);
  }
  if (left.size() != g_doubt.size()) {
    Say("%zu bans sent before the connection broke were in the stream already",
        g_doubt.size() - left.size());
  }
  g_doubt.swap(left);
  if (g_doubt.empty()) {
    EndScan();
  } else {
    StartScan(now);
  }
}

void SendXadds(int64_t now) {
  if (g_pub.state != RedisConn::kUp || g_scanning) return;
  // Held: one XADD at a time, once the wait is over.
  size_t window = g_refusals ? 1 : kWindow;
  if (g_refusals && now < g_hold_until_ms) return;
  const std::string key = StreamKey(g_config.host);
  while (!g_queue.empty() && g_sent.size() < window) {
    RedisCommand(&g_pub, XaddArgv(key, g_config.maxlen, g_queue.front()), kTagXadd, now);
    g_sent.push_back(g_queue.front());
    g_queue.pop_front();
  }
}

bool TakePubReply(const TaggedReply& t, int64_t now, std::string* why) {
  const redisReply* r = t.reply;
  if (t.tag == kTagAuth) {
    if (r->type == REDIS_REPLY_ERROR) {
      *why = std::string("AUTH refused: ") + r->str;
      return false;
    }
    return true;
  }
  if (r->type == REDIS_REPLY_ERROR && t.tag == kTagXadd && !g_sent.empty()) {
    // Refused is not added: this one goes back in front, unsent.
    Ban b = g_sent.front();
    g_sent.pop_front();
    Refused(b, r->str, now);
    return true;
  }
  if (r->type == REDIS_REPLY_ERROR) {
    *why = std::string(t.tag == kTagXadd ? "XADD" : "XREAD") + " refused: " + r->str;
    return false;
  }
  if (t.tag == kTagScan) {
    TakeScan(r, now);
    return true;
  }
  if (g_sent.empty()) {
    *why = "a reply to no XADD";
    return false;
  }
  g_acked_id.assign(r->str ? r->str : "", r->str ? r->len : 0);
  g_sent.pop_front();
  ++g_share_metrics.published;
  // Each line for what did happen: a full queue is no failure of the
  // connection, and its drops are counted once the queue has room again.
  if (g_pub_failure_told) {
    Say("publishing to redis %s:%s again", g_config.redis.host.c_str(),
        g_config.redis.port.c_str());
    g_pub_failure_told = false;
  }
  if (g_refusals) {
    Say("%s takes entries again, after %lu refused tries", StreamKey(g_config.host).c_str(),
        g_refusals);
    g_refusals = 0;
    g_hold_until_ms = 0;
  }
  if (g_dropped && BansUnpublished() <= g_config.queue_max / 2) {
    Say("%lu bans were dropped while the queue was full", g_dropped);
    g_dropped = 0;
  }
  return true;
}
