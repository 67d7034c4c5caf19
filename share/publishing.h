// The publishing side of the sharing process: the daemon's copies wait in
// a bounded queue, go to this host's stream as XADDs, at most kWindow on
// their way at once, and are confirmed one reply at a time. The bans sent
// on a connection that broke before their replies came are in doubt: after
// the next connect they are looked for in the stream (by this run's key),
// and only those not found are sent again, so that none goes in twice.
//
// An XADD the server refuses (the stream's ids exhausted, a right missing,
// its memory full) says nothing about the connection, which stays: the
// ban goes back to the queue, one line says publishing stops, and after a
// wait (kFirstHoldMs, doubling up to kLastHoldMs) one XADD tries again; the
// first one taken lets the rest go.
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
// XADDs on their way at once; their replies come back in order. Redis
// reads a client's commands 16 KiB at a time, some hundred XADDs, and
// flushes its append-only file once for each such turn: a window of many
// turns keeps it busy with ours while it waits for the disk.
constexpr size_t kWindow = 4096;
constexpr int64_t kFirstHoldMs = 1000;
constexpr int64_t kLastHoldMs = 60000;

extern RedisConn g_pub;
extern std::deque<Ban> g_queue;  // not sent yet
extern std::deque<Ban> g_sent;   // sent, reply not yet read
extern std::vector<Ban> g_doubt; // sent on a connection that failed before its reply
extern bool g_scanning;          // looking for the doubtful ones in the stream
extern std::string g_scan_from;  // the search goes on after this entry
extern std::string g_acked_id;   // the last entry of ours the server confirmed
extern std::string g_run;        // this run's part of the keys
extern unsigned long long g_next_n;
extern unsigned long g_dropped;  // bans dropped since the queue last had room
extern unsigned long g_refusals; // XADDs refused in a row (each round counts once)
extern int64_t g_hold_until_ms;  // after a refusal, nothing is sent before this
extern bool g_pub_failure_told;  // the connection's failure was told

// Makes COPY, taken from the daemon at NOW, this host's ban with a key of
// its own, and queues it. When g_config.queue_max bans already wait
// (queued, sent or in doubt), the oldest queued one is dropped for it; the
// first drop says so.
void QueueCopy(const Ban& copy, int64_t now);
// Bans waiting in any way, queued, sent or in doubt.
size_t BansUnpublished();
// Sends what the window has room for, unless the connection is not up or
// the search is on; after a refusal, one XADD once the wait is over.
void SendXadds(int64_t now);
// After a connection is made: the search for the bans in doubt starts,
// from the last entry the server confirmed.
void PubConnected(int64_t now);
// One reply of the search (an XREAD reply of our stream): the bans found are no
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
