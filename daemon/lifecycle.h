// The daemon's process lifecycle: root check, detaching, file removal and
// the termination signals (the pid file: pid_file.h; the socket path's
// handover: handover.h).
#ifndef DROPMOAT_DAEMON_LIFECYCLE_H_
#define DROPMOAT_DAEMON_LIFECYCLE_H_

#include <csignal>

// Number of the termination signal caught, 0 while running.
extern volatile sig_atomic_t g_shutdown;

// Closes every descriptor from 3 up (falls back to 3..255 one by one), and
// puts /dev/null on those of 0, 1 and 2 that are not open.
void CloseInheritedFds();
// Opens every signal that the starter left blocked (a signal mask outlives
// exec): a blocked SIGCHLD would leave the tools unreaped and the bans
// queued behind them unstarted, a blocked SIGUSR1 the log never reopened.
void UnblockInheritedSignals();
void RequireRoot();
// In background mode the starting process waits until ReportReady, or
// until the detached one ends, and then ends with its status.
void Daemonize();
void ReportReady();
void Unlink(const char* path);
void UninterruptibleSleep(int millis);
// Holds the termination signals back (or lets them through again): from
// the moment the socket set-up begins until OnTerm is installed, one that
// arrives is acted on in order, not by dying with the set-up half done.
void HoldTermSignals(bool hold);
void ListenForTerm();
void OnTerm(int sig);

#endif
