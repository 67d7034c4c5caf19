// The daemon's log file; the line output itself is log/log.h.
#ifndef DROPMOAT_DAEMON_LOG_H_
#define DROPMOAT_DAEMON_LOG_H_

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

#endif
