// Test helper: the host that CurrentHost() (sys/host.h) reports, forced, so
// that the daemon's roads for the BSDs and macOS run in a hosted test on
// Linux. Only what the daemon decides by CurrentHost() changes: calls that
// reach the kernel still reach Linux's.
#ifndef DROPMOAT_TESTS_SUPPORT_HOST_FOR_TEST_H_
#define DROPMOAT_TESTS_SUPPORT_HOST_FOR_TEST_H_

#include "sys/host.h"

void SetHostForTest(SysHost host);

// Forces HOST for the life of the object, then gives Linux back.
class ForcedHost {
 public:
  explicit ForcedHost(SysHost host) { SetHostForTest(host); }
  ~ForcedHost() { SetHostForTest(SysHost::kLinux); }
  ForcedHost(const ForcedHost&) = delete;
  ForcedHost& operator=(const ForcedHost&) = delete;
};

#endif
