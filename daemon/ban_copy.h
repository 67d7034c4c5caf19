// Copies of new bans for the fleet's sharing process (-F PATH): one
// datagram per ban this daemon made, sent without waiting: the address
// (or the network, with its prefix length), with the bans' lifetime when they expire (-T), as datagram/datagram.h
// lays it out. Bans that came from the fleet are not copied.
//
// A copy that finds no room, or no listener, is lost: the loop never
// waits or retries. The first loss after a sent copy is one error line;
// the next copy that goes out logs how many were lost in between.
#ifndef DROPMOAT_DAEMON_BAN_COPY_H_
#define DROPMOAT_DAEMON_BAN_COPY_H_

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

#endif
