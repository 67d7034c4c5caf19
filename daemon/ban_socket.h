// The ban socket: a Unix-domain datagram socket bound at g_sockname, with the
// permission bits and group that decide who may send ban requests.
#ifndef DROPMOAT_DAEMON_BAN_SOCKET_H_
#define DROPMOAT_DAEMON_BAN_SOCKET_H_

#include <sys/types.h>

#include <cstddef>

#include "daemon/backend.h"

// The longest g_sockname a socket address holds (its path field less a NUL).
constexpr unsigned kMaxSockname = 107;

// Refuses, before anything is created, a path that bind would cut short.
void RequireSocknameFits();
// Creates and binds the socket, sets mode and group, and puts it at
// g_sockname in place of whatever was there (handover.h); the descriptor,
// or exit.
int SetUpBanSocket();
// The group id that -G names: a leading decimal number, else a group name.
bool ResolveGroup(const char* group, const char* groupfile, unsigned* gid);

// Takes one datagram from FD without blocking, as recv with MSG_DONTWAIT
// does, and returns its whole length, which may exceed SIZE (MSG_TRUNC).
// *FROM is its sender, known only with -U (its credentials).
ssize_t ReceiveDatagram(int fd, unsigned char* buf, size_t size, Sender* from);

#endif
