// What the sharing process was told at start, for every part of it: set
// once by main before the loop runs, read-only afterwards.
#ifndef DROPMOAT_SHARE_CONFIG_H_
#define DROPMOAT_SHARE_CONFIG_H_

#include <cstddef>
#include <string>
#include <vector>

#include "share/redis_conn.h"

struct ShareConfig {
  RedisTarget redis;
  std::string key;          // the streams' prefix: a host's is KEY:HOST
  std::string host;         // this host's name, the last part of its stream's
  std::vector<std::string> members;  // the hosts whose streams are read
  std::string daemon_sock;  // the daemon's ban socket
  std::string copy_sock;    // where the daemon's copies arrive (its -F)
  std::string position;     // the position file
  std::string start_id;     // where a host without a position file starts
  long maxlen;              // MAXLEN ~ of every XADD
  size_t queue_max;         // bans waiting to be published, at most
  std::string metrics;      // the metrics file, or empty for none
};

// The configuration of the running process, for every part of it.
extern ShareConfig g_config;

// Entries per XREAD, the search for lost replies', and the most the
// reading asks of one stream.
constexpr int kBatch = 1000;

// The stream HOST appends to: the one key its ACL user may write.
std::string StreamKey(const std::string& host);

#endif
