// The publishing side of the sharing process: the daemon's copies wait in
// a bounded queue, go to the stream as XADDs, at most kWindow on their way
// at once, and are confirmed one reply at a time. The bans sent on a
// connection that broke before their replies came are in doubt: after the
// next connect they are looked for in the stream (by this run's key), and
// only those not found are sent again, so that none goes in twice.
#ifndef DROPMOAT_SHARE_PUBLISHING_H_
#define DROPMOAT_SHARE_PUBLISHING_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "share/ban_entry.h"
#include "share/redis_conn.h"

constexpr int kTagXadd = 1;
constexpr int kTagScan = 2;
// XADDs on their way at once; their replies come back in order.
constexpr size_t kWindow = 512;

extern RedisConn g_pub;
extern std::deque<Ban> g_queue;  // not sent yet
extern std::deque<Ban> g_sent;   // sent, reply not yet read
extern std::vector<Ban> g_doubt; // sent on a connection that failed before its reply
extern bool g_scanning;          // looking for the doubtful ones in the stream
extern std::string g_scan_from;  // the search goes on after this entry
extern std::string g_acked_id;   // the last entry of ours the server confirmed
extern std::string g_run;        // this run's part of the keys
extern unsigned long long g_next_n;
extern unsigned long g_dropped;  // bans dropped since publishing last worked

// Makes COPY, taken from the daemon at NOW, this host's ban with a key of
// its own, and queues it. When g_config.queue_max bans already wait
// (queued, sent or in doubt), the oldest queued one is dropped for it; the
// first drop says so.
void QueueCopy(const Ban& copy, int64_t now);
// Bans waiting in any way, queued, sent or in doubt.
size_t BansUnpublished();
// Sends what the window has room for, unless the connection is not up or
// the search is on.
void SendXadds(int64_t now);
// After a connection is made: the search for the bans in doubt starts,
// from the last entry the server confirmed.
void PubConnected(int64_t now);
// One reply of the search (an XREAD reply): the bans of ours found are no
// longer in doubt; the search goes on after the last entry, and ends when
// nothing is left in doubt or the stream has no more, putting the rest
// back in front of the queue in their order.
void TakeScan(const redisReply* r, int64_t now);
// One reply on the publishing connection; false, with WHY, when the
// connection must go.
bool TakePubReply(const TaggedReply& t, int64_t now, std::string* why);
// The connection failed: what was sent without its reply is in doubt.
void PubDown(const std::string& why, int64_t now);

#endif
