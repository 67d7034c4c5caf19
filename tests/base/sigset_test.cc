// Signal sets are the same bits as the C library makes, and refuse the
// same numbers.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/libc.h"

namespace {

TEST(Sigset, SameBitsAndErrorsAsTheCLibrary) {
  sigset_t ours, theirs;
  memset(&ours, 0x33, sizeof(ours));
  memset(&theirs, 0x33, sizeof(theirs));
  EXPECT_EQ(base_sigemptyset(&ours), sigemptyset(&theirs));
  EXPECT_EQ(memcmp(&ours, &theirs, sizeof(ours)), 0);
  for (int sig = -2; sig <= 70; ++sig) {
    SCOPED_TRACE(sig);
    errno = 0;
    int a = base_sigaddset(&ours, sig);
    int a_errno = errno;
    errno = 0;
    int b = sigaddset(&theirs, sig);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a_errno, errno);
    EXPECT_EQ(memcmp(&ours, &theirs, sizeof(ours)), 0);
    EXPECT_EQ(base_sigismember(&ours, sig), sigismember(&theirs, sig));
  }
  EXPECT_EQ(base_sigfillset(&ours), sigfillset(&theirs));
  EXPECT_EQ(memcmp(&ours, &theirs, sizeof(ours)), 0);
  for (int sig = -2; sig <= 70; sig += 3) {
    SCOPED_TRACE(sig);
    errno = 0;
    int a = base_sigdelset(&ours, sig);
    int a_errno = errno;
    errno = 0;
    EXPECT_EQ(a, sigdelset(&theirs, sig));
    EXPECT_EQ(a_errno, errno);
    EXPECT_EQ(memcmp(&ours, &theirs, sizeof(ours)), 0);
  }
}

}  // namespace
