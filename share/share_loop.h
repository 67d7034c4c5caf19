// The sharing process's one loop: the daemon's copies of its own bans go
// into this host's stream (publishing.h), the bans in the other members'
// streams go to the daemon (reading.h, daemon_link.h). Everything is driven by one
// poll and nothing waits for Redis: while it cannot be reached, copies wait
// in a bounded queue.
#ifndef DROPMOAT_SHARE_SHARE_LOOP_H_
#define DROPMOAT_SHARE_SHARE_LOOP_H_

#include "share/config.h"

// Runs until SIGTERM or SIGINT; returns the exit status (0, or 1 when a
// socket path is too long, the copy socket cannot be made or the position
// file not read).
int RunShare(const ShareConfig& config);

#endif
