/*
 * Writes a small group file to a temporary path, then checks that name lookups and the group
 * option resolve against it to the right number. The fixture makes the file anew before each test
 * and unlinks it afterwards, so the tests share no state. Malformed entries stand between good
 * ones, so a lookup must pass over them to reach the later names.
 */
#include "daemon/group_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "daemon/ban_socket.h"

namespace {

class GroupFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dropmoat-group-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_NE(fd, -1);
    // Copied only now, because mkstemp has just replaced the X's in tmpl with the real name.
    path_ = tmpl;
    const std::string text =
        "root:x:0:\n"
        "adm:x:4:syslog\n"
        "admin:x:27:\n"
        "+nisgroup:x:900:\n"
        "broken\n"
        "nogid:x::\n"
        "badgid:x:12x:\n"
        "hugegid:x:4294967295:\n"
        "\n"
        "dropmoat:*:4242:alice,bob\n"
        "last:x:77";  // no newline at the end
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string path_;
};

// "ad" must not match "adm" or "admin", and an entry with an empty, partly numeric or all-ones gid
// counts as not found.
TEST_F(GroupFile, FindsNamesExactly) {
  const struct {
    const char* name;
    bool found;
    gid_t gid;
  } rows[] = {
      {"root", true, 0},      {"adm", true, 4},        {"admin", true, 27},
      {"dropmoat", true, 4242}, {"last", true, 77},    {"ad", false, 0},
      {"nisgroup", false, 0}, {"+nisgroup", false, 0}, {"broken", false, 0},
      {"nogid", false, 0},    {"badgid", false, 0},    {"hugegid", false, 0},
      {"", false, 0},         {"nosuchgroup", false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    gid_t gid = 12345;
    // A stale value, so the zero expected after a miss can only come from the lookup itself.
    errno = EBADF;
    EXPECT_EQ(FindGroupId(path_.c_str(), r.name, &gid), r.found);
    if (r.found) {
      EXPECT_EQ(gid, r.gid);
    } else {
      EXPECT_EQ(errno, 0) << "a missing group is no system error";
    }
  }
}

TEST_F(GroupFile, MissingFileKeepsTheOpenError) {
  gid_t gid;
  EXPECT_FALSE(FindGroupId("/nonexistent/dropmoat/group", "root", &gid));
  EXPECT_EQ(errno, ENOENT);
}

// Leading digits win over a name: "12abc" gives 12, and "9nosuch" gives 9 though the file has no
// such group.
TEST_F(GroupFile, GroupOptionNumberOrName) {
  const struct {
    const char* group;
    bool found;
    unsigned gid;
  } rows[] = {
      {"0", true, 0},      {"12abc", true, 12},    {"4242", true, 4242},
      {"9nosuch", true, 9}, {"dropmoat", true, 4242}, {"nosuch", false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.group);
    unsigned gid = 12345;
    EXPECT_EQ(ResolveGroup(r.group, path_.c_str(), &gid), r.found);
    if (r.found) {
      EXPECT_EQ(gid, r.gid);
    }
  }
}

}  // namespace
