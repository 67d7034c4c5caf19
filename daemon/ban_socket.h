// The ban socket: a Unix-domain datagram socket bound at g_sockname, with the
// permission bits and group that decide who may send ban requests.
#ifndef DROPMOAT_DAEMON_BAN_SOCKET_H_
#define DROPMOAT_DAEMON_BAN_SOCKET_H_

#include <sys/types.h>

#include <cstddef>

#include "daemon/backend.h"
#include "datagram/datagram.h"

// The longest g_sockname a socket address holds (its path field less a NUL).
constexpr unsigned kMaxSockname = 107;
// The same on the host the daemon runs on: the BSDs' and macOS's path field
// is 104 bytes.
unsigned MaxSockname();

// Refuses, before anything is created, a path that bind would cut short.
void RequireSocknameFits();
// Creates and binds the socket, sets mode and group, and puts it at
// g_sockname in place of whatever was there (handover.h); the descriptor,
// or exit.
int SetUpBanSocket();
// The group id that -G names: a leading decimal number, else a group name.
bool ResolveGroup(const char* group, const char* groupfile, unsigned* gid);

// The most datagrams one receive takes.
constexpr unsigned kReceiveBatch = 64;

// The datagrams one receive took, in the order they were queued.
struct ReceivedDatagrams {
  // Each datagram's bytes, room for one beyond the longest of ours, so that
  // a longer one is never taken for a request where the kernel does not
  // give the whole length.
  unsigned char data[kReceiveBatch][kDatagramMaxBytes + 1];
  size_t len[kReceiveBatch];   // the whole length, which may exceed the room
  Sender from[kReceiveBatch];  // known only with -U (its credentials)
};

// Takes up to kReceiveBatch queued datagrams from FD without blocking, as
// recvmmsg with MSG_DONTWAIT does, into *R. Returns how many, fewer than
// kReceiveBatch only when the queue ran empty, or -1 with errno when none
// was taken (EAGAIN: none is queued).
int ReceiveDatagrams(int fd, ReceivedDatagrams* r);

#endif
