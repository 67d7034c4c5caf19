/*
 * Holds the process-wide settings and derives each host's stream key.
 */
#include "share/config.h"

ShareConfig g_config;

// With the default prefix dropmoat:bans, host web1 gives "dropmoat:bans:web1".
std::string StreamKey(const std::string& host) {
  return g_config.key + ":" + host;
}
