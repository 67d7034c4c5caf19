// The daemon's exit statuses. Scripts and service managers tell failures
// apart by these numbers, so a number keeps its meaning once given.
//
// Most numbers stand for one kind of failure met at several steps: 3 for
// something the host does not give the daemon, 4 for a place on the system
// it cannot take, 5 for a file it cannot open or set up. 6 is the exception:
// it means two unrelated things, a socket group that does not exist (at
// start-up, before any request) and an empty datagram (while running), so
// it has two names.
#ifndef DROPMOAT_DAEMON_EXIT_STATUS_H_
#define DROPMOAT_DAEMON_EXIT_STATUS_H_

enum ExitStatus {
  // An orderly end, -h, and the starting process once a detached one is
  // ready.
  kExitOk = 0,
  kExitBadWhitelist = 1,  // a -W text that is no address
  kExitNotRoot = 2,
  // No back-end can work on this host, or a socket (the ban socket, the
  // copies' socket) cannot be made.
  kExitCannotWork = 3,
  // Detaching failed; the pid file cannot be opened or taken over; the
  // socket path (or -F's) is longer than a socket address holds, or the
  // socket cannot be bound or put at its path.
  kExitNoPlace = 4,
  // The log file cannot be opened, or the socket file's mode not set.
  kExitFileSetUp = 5,
  kExitNoGroup = 6,         // the socket group does not exist
  kExitEmptyDatagram = 6,   // an empty datagram arrived: the same number
  kExitGroupNotSet = 7,     // the socket file's group cannot be set
  kExitUsage = 64,
  // A firewall tool's child whose exec failed; the daemon never sees it.
  kExitExecFailed = 127,
};

#endif
