// The receive loop: one datagram at a time, one decision and one log line
// per ban request, until a termination signal has been seen.
#ifndef DROPMOAT_DAEMON_BAN_LOOP_H_
#define DROPMOAT_DAEMON_BAN_LOOP_H_

#include <cstdint>

#include "daemon/sortedints.h"

extern SortedInts g_blocked;  // every address a ban was started for

// Decides about one request (IP in host order; 0 is no request).
void HandleRequest(uint32_t ip);
// Reads requests from FD until g_shutdown is set, then decides what is
// still queued and lets no more be queued, and returns the signal number
// found there; exits 6 on an empty datagram.
int ReceiveRequests(int fd);

#endif
