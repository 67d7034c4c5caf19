// The host's errno turned into the contract's, and the call numbers with
// their placeholder arguments, on each host.
#include <errno.h>
#include <sys/mman.h>
#include <gtest/gtest.h>

#include "sys/calls.h"
#include "tests/sys/fake_raw.h"

namespace {

struct ErrnoCase {
  SysHost host;
  long raw;   // what the kernel said (the host's -errno)
  long want;  // what the call returns (the contract's -errno)
};

TEST(SysErrno, TheHostsNumbersBecomeTheContracts) {
  const ErrnoCase cases[] = {
      {SysHost::kLinux, -EAGAIN, -EAGAIN},
      {SysHost::kLinux, -EPROTO, -EPROTO},
      {SysHost::kLinux, -200, -200},  // Linux's own, whatever it is
      {SysHost::kFreebsd, -35, -EAGAIN},
      {SysHost::kFreebsd, -11, -EDEADLK},
      {SysHost::kFreebsd, -2, -ENOENT},
      {SysHost::kFreebsd, -63, -ENAMETOOLONG},
      {SysHost::kFreebsd, -61, -ECONNREFUSED},
      {SysHost::kFreebsd, -78, -ENOSYS},
      {SysHost::kFreebsd, -87, -ENODATA},  // ENOATTR
      {SysHost::kFreebsd, -92, -EPROTO},
      {SysHost::kFreebsd, -93, -EINVAL},  // ENOTCAPABLE: nothing of the contract's
      {SysHost::kNetbsd, -35, -EAGAIN},
      {SysHost::kNetbsd, -96, -EPROTO},
      {SysHost::kNetbsd, -89, -ENODATA},
      {SysHost::kNetbsd, -88, -EBADMSG},
      {SysHost::kOpenbsd, -35, -EAGAIN},
      {SysHost::kOpenbsd, -91, -EOPNOTSUPP},  // ENOTSUP
      {SysHost::kOpenbsd, -45, -EOPNOTSUPP},
      {SysHost::kOpenbsd, -95, -EPROTO},
      {SysHost::kMacos, -35, -EAGAIN},
      {SysHost::kMacos, -102, -EOPNOTSUPP},
      {SysHost::kMacos, -45, -EOPNOTSUPP},  // ENOTSUP
      {SysHost::kMacos, -100, -EPROTO},
      {SysHost::kMacos, -13, -EACCES},
  };
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(testing::Message() << HostName(c.host) << " " << c.raw);
    PlayHost(c.host);
    Answer(c.raw);
    char b;
    EXPECT_EQ(SysRead(0, &b, 1), c.want);
  }
}

// A result that only looks negative is no error: mmap's addresses.
TEST(SysErrno, LargeResultsStayResults) {
  for (SysHost host : kAllHosts) {
    SCOPED_TRACE(HostName(host));
    PlayHost(host);
    Answer(-8192);
    EXPECT_EQ(SysMmap(nullptr, 4096, 1, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), -8192);
  }
}

}  // namespace
