// The errno and signal texts are the C library's, word for word, for every
// number (the log lines print them), the unknown ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/libc.h"

namespace {

std::string Text(const char* s) { return s ? s : "(none)"; }

TEST(Errtext, ErrnoTextsAreTheCLibrarys) {
  for (int e = -300; e < 4200; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(Text(base_strerrorname_np(e)), Text(strerrorname_np(e)));
    EXPECT_EQ(Text(base_strerrordesc_np(e)), Text(strerrordesc_np(e)));
    EXPECT_EQ(Text(base_strerror(e)), Text(strerror(e)));
  }
}

TEST(Errtext, SignalTextsAreTheCLibrarys) {
  for (int s = -300; s < 4200; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(Text(base_strsignal(s)), Text(strsignal(s)));
  }
}

}  // namespace
