#include "daemon/record_wake.h"

#include <signal.h>
#include <sys/time.h>

#include <cstring>

namespace {

volatile sig_atomic_t g_alarmed;
volatile sig_atomic_t g_woken;

void OnAlarm(int) {
  g_alarmed = 1;
  g_woken = 1;
}

void OnChild(int) {
  g_woken = 1;
}

bool Install(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART | (sig == SIGCHLD ? SA_NOCLDSTOP : 0);
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr) == 0;
}

}  // namespace

bool SetUpRecordWake() {
  return Install(SIGALRM, OnAlarm) && Install(SIGCHLD, OnChild);
}

bool ArmRecordAlarm(uint64_t millis) {
  if (millis == 0) millis = 1;
  struct itimerval it = {};
  it.it_value.tv_sec = static_cast<time_t>(millis / 1000);
  it.it_value.tv_usec = static_cast<suseconds_t>(millis % 1000) * 1000;
  return setitimer(ITIMER_REAL, &it, nullptr) == 0;
}

bool RecordWoken() {
  return g_woken;
}

bool TakeRecordWake() {
  // The flags are cleared before the work they ask for, so that a signal
  // that comes during it is seen at the next turn.
  g_woken = 0;
  bool alarmed = g_alarmed;
  g_alarmed = 0;
  return alarmed;
}
