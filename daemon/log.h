// The daemon's log file, and how its lines treat errno; the line output
// itself is log/log.h.
#ifndef DROPMOAT_DAEMON_LOG_H_
#define DROPMOAT_DAEMON_LOG_H_

#include <cerrno>

#include "log/log.h"

extern int g_logfd;  // log file descriptor, 0 until OpenLog opened it

// A log on a pipe or socket whose reader went away costs lines, never the
// daemon: SIGPIPE is caught, and the failed write is counted as lost.
void SurviveBrokenPipes();

void OpenLog();
void UseLog();
// SIGUSR1 reopens the log file (after it was rotated), in background mode.
void ListenForReopen();
void OnReopen(int sig);

// errno and log lines. A line about a failed call ends with the text of
// errno taken right after that call; what runs between the failure and its
// line (a close, an unlink, a free, a lock released) keeps errno for it. A
// failure the daemon lives with is logged and then errno is cleared, so
// that no later line ends with it. The receive loop's line for a datagram
// of an odd size ends with errno as it stands, so every step the loop takes
// between two reads (the back-end's flush and collect, a refresh of the
// host's addresses, a ban copy, a signal handler) leaves errno as it found
// it. SavedErrno does the keeping: errno is put back as it was when the
// SavedErrno was made once it goes out of scope.
class SavedErrno {
 public:
  SavedErrno() : saved_(errno) {}
  ~SavedErrno() { errno = saved_; }
  SavedErrno(const SavedErrno&) = delete;
  SavedErrno& operator=(const SavedErrno&) = delete;

 private:
  int saved_;
};

#endif
