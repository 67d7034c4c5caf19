// Copies of new bans for the fleet's sharing process (-F PATH): one
// datagram per ban this daemon made, sent without waiting. The copy is the
// address in network order (4 or 16 bytes), followed, when bans expire
// (-T), by their lifetime in seconds as 4 bytes big-endian: 4, 8, 16 or
// 20 bytes in all. Bans that came from the fleet are not copied.
//
// A copy that finds no room, or no listener, is lost: the loop never
// waits or retries. The first loss after a sent copy is one error line;
// the next copy that goes out logs how many were lost in between.
#ifndef DROPMOAT_DAEMON_BAN_COPY_H_
#define DROPMOAT_DAEMON_BAN_COPY_H_

#include <cstddef>

#include "daemon/ip_addr.h"

// At start-up, with -F given: the socket copies go out on. Ends the
// process with status 4 when the path does not fit a socket address, 3
// when no socket can be made.
void SetUpBanCopies();
// Sends the copy of a new ban of IP, if -F was given. What became of it
// is logged by TellBanCopy, after the ban's own line: the copy goes out
// first, since a line written to a file can wait for the disk.
void SendBanCopy(IpAddr ip);
void TellBanCopy();
// Lays the copy out in OUT (20 bytes at most); returns its size.
size_t FormatBanCopy(IpAddr ip, unsigned secs, unsigned char out[20]);

#endif
