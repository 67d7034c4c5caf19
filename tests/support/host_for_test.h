// Test helper: the host that CurrentHost() (sys/host.h) reports, forced, so
// that the daemon's roads for the BSDs and macOS run in a hosted test on
// Linux. Only what is decided by CurrentHost() changes: calls that reach
// the kernel still reach Linux's (the named calls of sys/host.h answer as
// the forced host where they decide by it, as EnableSenderCredentials does).
#ifndef DROPMOAT_TESTS_SUPPORT_HOST_FOR_TEST_H_
#define DROPMOAT_TESTS_SUPPORT_HOST_FOR_TEST_H_

#include "sys/host.h"

// What CurrentHost() reads (sys/current_host.cc): Linux in a hosted build
// unless set here.
extern "C" int g_sys_host;

inline void SetHostForTest(SysHost host) {
  g_sys_host = static_cast<int>(host);
}

// Forces HOST for the life of the object, then gives Linux back.
class ForcedHost {
 public:
  explicit ForcedHost(SysHost host) { SetHostForTest(host); }
  ~ForcedHost() { SetHostForTest(SysHost::kLinux); }
  ForcedHost(const ForcedHost&) = delete;
  ForcedHost& operator=(const ForcedHost&) = delete;
};

#endif
