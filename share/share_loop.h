// The sharing process's one loop: the daemon's copies of its own bans go
// into the fleet's stream (publishing.h), the stream's bans of other hosts
// go to the daemon (reading.h, daemon_link.h). Everything is driven by one
// poll and nothing waits for Redis: while it cannot be reached, copies wait
// in a bounded queue.
#ifndef DROPMOAT_SHARE_SHARE_LOOP_H_
#define DROPMOAT_SHARE_SHARE_LOOP_H_

#include <cstddef>
#include <string>

#include "share/redis_conn.h"

struct ShareConfig {
  RedisTarget redis;
  std::string key;          // the stream
  std::string host;         // this host's name in the stream
  std::string daemon_sock;  // the daemon's ban socket
  std::string copy_sock;    // where the daemon's copies arrive (its -F)
  std::string position;     // the position file
  std::string start_id;     // where a host without a position file starts
  long maxlen;              // MAXLEN ~ of every XADD
  size_t queue_max;         // bans waiting to be published, at most
};

// The configuration of the running process, for every part of it.
extern ShareConfig g_config;

// Entries per XREAD, the reading's and the search for lost replies'.
constexpr int kBatch = 1000;

// Runs until SIGTERM or SIGINT; returns the exit status (0, or 1 when a
// socket path is too long, the copy socket cannot be made or the position
// file not read).
int RunShare(const ShareConfig& config);

#endif
