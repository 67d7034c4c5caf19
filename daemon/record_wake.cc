/*
 * A SIGCHLD handler raises one flag that RecordWoken reads and TakeRecordWake clears; several
 * children ending before a clear make one wake.
 */
#include "daemon/record_wake.h"

#include <signal.h>

namespace {

volatile sig_atomic_t g_woken;

void OnChild(int) {
  g_woken = 1;
}

}  // namespace

bool SetUpRecordWake() {
  struct sigaction sa = {};
  sa.sa_handler = OnChild;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  return sigaction(SIGCHLD, &sa, nullptr) == 0;
}

bool RecordWoken() {
  return g_woken;
}

void TakeRecordWake() {
  g_woken = 0;
}
