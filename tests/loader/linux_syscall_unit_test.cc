// The real RawSyscall and wrappers against this machine's Linux kernel:
// results, -errno on failure, the offset of pread and the file mapping.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "loader/sys.h"

namespace {

class LinuxSyscall : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zav_syscall_XXXXXX";
    fd_ = mkstemp(tmpl);
    ASSERT_GE(fd_, 0);
    path_ = tmpl;
    std::string data(3 * 4096, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)('a' + i % 26);
    ASSERT_EQ(write(fd_, data.data(), data.size()), (ssize_t)data.size());
  }
  void TearDown() override {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd_ = -1;
  std::string path_;
};

TEST_F(LinuxSyscall, FailuresAreNegativeErrno) {
  EXPECT_EQ(SysClose(-1, kHostLinux), -EBADF);
  EXPECT_EQ(SysOpen("/nonexistent/zav", 0, 0, kHostLinux), -ENOENT);
  EXPECT_EQ(SysAccess("/nonexistent/zav", kXOk, kHostLinux), -ENOENT);
  EXPECT_EQ(SysAccess(path_.c_str(), kXOk, kHostLinux), -EACCES);
}

TEST_F(LinuxSyscall, PreadReadsAtTheOffset) {
  long fd = SysOpen(path_.c_str(), 0, 0, kHostLinux);
  ASSERT_GE(fd, 0);
  char buf[4] = {};
  EXPECT_EQ(SysPread((int)fd, buf, 4, 27, kHostLinux), 4);
  EXPECT_EQ(std::string(buf, 4), "bcde");
  EXPECT_EQ(SysPread((int)fd, buf, 4, 3 * 4096, kHostLinux), 0);
  EXPECT_EQ(SysClose((int)fd, kHostLinux), 0);
}

TEST_F(LinuxSyscall, MmapMapsTheFileAndMprotectChangesIt) {
  long r = SysMmap(0, 8192, kProtRead, MapReservation(kHostLinux), -1, 0, kHostLinux);
  ASSERT_GT(r, 0);
  ASSERT_EQ(r & 4095, 0);
  long m = SysMmap((uintptr_t)r, 4096, kProtRead, MapFilePrivateFixed(kHostLinux), fd_,
                   4096, kHostLinux);
  ASSERT_EQ(m, r);
  EXPECT_EQ(*(const char*)m, (char)('a' + 4096 % 26));
  EXPECT_EQ(SysMprotect((uintptr_t)m, 4096, kProtRead | kProtWrite, kHostLinux), 0);
  *(char*)m = 'Z';
  long a = SysMmap((uintptr_t)r + 4096, 4096, kProtRead, MapAnonPrivateFixed(kHostLinux),
                   -1, 0, kHostLinux);
  ASSERT_EQ(a, r + 4096);
  EXPECT_EQ(*(const char*)a, 0);
  EXPECT_EQ(SysMmap(0, 4096, kProtRead, MapFilePrivateFixed(kHostLinux) & ~0x10, -1, 0,
                    kHostLinux),
            -EBADF);
  munmap((void*)r, 8192);
}

TEST_F(LinuxSyscall, WriteReturnsTheCount) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(SysWrite(p[1], "hello", 5, kHostLinux), 5);
  char buf[8] = {};
  EXPECT_EQ(read(p[0], buf, sizeof(buf)), 5);
  EXPECT_STREQ(buf, "hello");
  close(p[0]);
  close(p[1]);
}

}  // namespace
