// The socket path's handover in a real directory: our socket put over an
// old instance's, then the takeover decided one way or the other, with or
// without a file that someone else put at the path meanwhile.
#include "daemon/handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/settings.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"

namespace {

// A socket file bound at PATH; its descriptor (kept open by the caller).
int BindAt(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (fd != -1 && bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

ino_t InodeAt(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

enum Step { kGiveBack, kClaimWon, kClaimLost };
enum AtPath { kNone, kOld, kOurs, kOther };

struct Row {
  const char* what;
  bool old_socket;  // an old instance's socket at the path before ours
  bool other_since;  // someone else's file put at the path after ours
  Step step;
  AtPath want;
};

// A fresh directory for the socket, the settings pointed at it; all of it
// undone at the end, also after a failure.
class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = dir_ + "/sock";
    saved_pidname_ = g_pidname;
    saved_sockname_ = g_sockname;
    g_pidname = "unused";  // with a pid file, the second names are made
    g_sockname = path_.c_str();
  }
  void TearDown() override {
    g_pidname = saved_pidname_;
    g_sockname = saved_sockname_;
    for (int fd : fds_) close(fd);
  }
  // A socket file bound at NAME in the directory, open until the end.
  void Bind(const std::string& name) {
    int fd = BindAt(dir_ + "/" + name);
    ASSERT_NE(fd, -1) << name;
    fds_.push_back(fd);
  }
  TempDir tmp_{"dropmoat-handover"};
  std::string dir_, path_;
  const char* saved_pidname_;
  const char* saved_sockname_;
  std::vector<int> fds_;
};

TEST_F(Handover, DecidesThePathAndLeavesNoSecondNames) {
  const Row rows[] = {
      {"give-back: the old socket returns", true, false, kGiveBack, kOld},
      {"give-back: a file put there since stays", true, true, kGiveBack, kOther},
      {"give-back with no old socket: ours goes", false, false, kGiveBack, kNone},
      {"give-back with no old socket: a file put there since stays", false, true, kGiveBack,
       kOther},
      {"claim won: ours stays", true, false, kClaimWon, kOurs},
      {"claim won: ours is put back over a loser's", true, true, kClaimWon, kOurs},
      {"claim lost: the winner's stays", true, true, kClaimLost, kOther},
  };
  const std::string tmp = ".dropmoatd-" + std::to_string(getpid()) + ".sock";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.old_socket) Bind("sock");
    Bind(tmp);
    ino_t old = InodeAt(path_), ours = InodeAt(dir_ + "/" + tmp), other = 0;
    int dirfd = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_NE(dirfd, -1);
    struct stat made;
    ASSERT_EQ(fstatat(dirfd, tmp.c_str(), &made, AT_SYMLINK_NOFOLLOW), 0);
    bool replaced = false;
    // From here on the handover owns DIRFD.
    ASSERT_TRUE(PutSocketAtPath(dirfd, tmp.c_str(), "sock", made, &replaced));
    EXPECT_EQ(replaced, r.old_socket);
    EXPECT_EQ(InodeAt(path_), ours);
    if (r.other_since) {
      Bind("other");
      other = InodeAt(dir_ + "/other");
      ASSERT_EQ(rename((dir_ + "/other").c_str(), path_.c_str()), 0);
    }
    WriteCapture log(2);
    if (r.step == kGiveBack) {
      GiveBackSocketPath();
    } else {
      ClaimSocketPath(r.step == kClaimWon);
    }
    std::vector<std::string> lines = log.Finish();
    ino_t want = r.want == kOld ? old : r.want == kOurs ? ours : r.want == kOther ? other : 0;
    EXPECT_EQ(InodeAt(path_), want);
    EXPECT_EQ(Names(dir_), want ? std::vector<std::string>{"sock"} : std::vector<std::string>{});
    if (r.step == kClaimWon && r.other_since) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("] put the socket back at " + path_ + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{});
    }
    unlink(path_.c_str());
  }
}

}  // namespace
