// The sharing process's two sockets to its own daemon: the one the daemon's
// copies of its bans arrive on (its -F), and the daemon's ban socket, to
// which the fleet's bans go as they were read. A daemon that is not there
// is tried again every kDaemonRetryMs; what waits for it stays queued.
#ifndef DROPMOAT_SHARE_DAEMON_LINK_H_
#define DROPMOAT_SHARE_DAEMON_LINK_H_

#include <sys/un.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "share/ban_entry.h"

constexpr int64_t kDaemonRetryMs = 1000;

extern int g_copy_fd;
extern int g_daemon_fd;         // -1 while not connected
extern int64_t g_daemon_retry_ms;  // when a missing daemon is tried again
// Requests for the daemon (datagram/datagram.h), oldest first.
extern std::deque<std::vector<unsigned char>> g_to_daemon;

// A socket address for PATH; false when it does not fit.
bool FillAddr(const std::string& path, struct sockaddr_un* a);
// Binds the copy socket at the configured path (only this user may write,
// and root); false, said why, when it cannot.
bool OpenCopySocket();
// The next copy waiting on the copy socket, as a ban with the address and
// its seconds; false when none waits. Datagrams of other sizes are said
// and skipped.
bool ReceiveCopy(Ban* ban);
// Sends what waits in g_to_daemon; true once nothing waits.
bool FeedDaemon(int64_t now);
// Whether the daemon has taken from its socket every datagram sent to it:
// a datagram stays charged to its sender's socket (SIOCOUTQ) until the
// reader takes it, so a queue of 0 bytes says every one was read. With no
// connection nothing of ours waits (this run sent nothing yet: a
// connection is closed only by a send that failed, and that datagram waits
// in g_to_daemon). false when the queue cannot be asked.
bool DaemonTookAll();

#endif
