#include "daemon/usage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Golden(const char* name) {
  std::ifstream in(std::string(DAEMON_GOLDEN_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Usage, TextAndNotesMatchTheGoldenFiles) {
  EXPECT_EQ(std::string(kUsageText) + kLinuxNotes, Golden("usage_linux.txt"));
  EXPECT_EQ(std::string(kBsdNotes), Golden("notes_bsd.txt"));
}

TEST(HostNotes, ChosenBySystemName) {
  EXPECT_EQ(HostNotes("Linux"), kLinuxNotes);
  for (const char* bsd : {"Darwin", "FreeBSD", "OpenBSD", "NetBSD"}) {
    EXPECT_EQ(HostNotes(bsd), kBsdNotes) << bsd;
  }
  for (const char* other : {"", "linux", "SunOS", "DragonFly", "CYGWIN_NT-10.0", "Windows"}) {
    EXPECT_STREQ(HostNotes(other), "") << other;
  }
}

}  // namespace
