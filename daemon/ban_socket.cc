#include "daemon/ban_socket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "daemon/check.h"
#include "daemon/dir_fd.h"
#include "daemon/exit_status.h"
#include "daemon/group_file.h"
#include "daemon/handover.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "sys/host.h"

static_assert(sizeof(sockaddr_un::sun_path) == kMaxSockname + 1);

unsigned MaxSockname() {
  return HostIsBsd(CurrentHost()) ? 103 : kMaxSockname;
}

void RequireSocknameFits() {
  size_t n = strlen(g_sockname);
  if (n <= MaxSockname()) return;
  PLAIN("error: socket path %#s is %ld bytes long, longer than the %d a socket address holds\n",
        g_sockname, static_cast<long>(n), static_cast<int>(MaxSockname()));
  _exit(kExitNoPlace);
}

bool ResolveGroup(const char* group, const char* groupfile, unsigned* gid) {
  if (group[0] >= '0' && group[0] <= '9') {
    *gid = static_cast<unsigned>(atoi(group));
    return true;
  }
  gid_t found;
  if (!FindGroupId(groupfile, group, &found)) return false;
  *gid = found;
  return true;
}

namespace {

constexpr long kSysFchmodat2 = 452;  // the same number on every architecture

// The directory of g_sockname, and in *base the name within it.
int OpenSocketDir(const char** base) {
  const char* slash = strrchr(g_sockname, '/');
  if (!slash) {
    *base = g_sockname;
    return open(".", DirFdFlags());
  }
  *base = slash + 1;
  char dir[kMaxSockname + 2];
  size_t n = slash == g_sockname ? 1 : static_cast<size_t>(slash - g_sockname);
  memcpy(dir, g_sockname, n);
  dir[n] = '\0';
  return open(dir, DirFdFlags());
}

// Binds fd at NAME inside the directory DIRFD. A name relative to the
// working directory is the only way to give bind a directory, so the
// working directory is that one for the moment of the call. The file is
// born with its final mode, so a socket meant for one group is never open
// to everyone between bind and chmod.
int BindIn(int fd, int dirfd, const char* name, mode_t mode) {
  int here = open(".", DirFdFlags());
  if (here == -1) return -1;
  int rc = -1;
  if (fchdir(dirfd) == 0) {
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, name, strnlen(name, kMaxSockname));
    mode_t old_umask = umask(0777 & ~mode);
    rc = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    SavedErrno saved;
    umask(old_umask);
    UNASSERT(!fchdir(here));
  }
  SavedErrno saved;
  close(here);
  return rc;
}

// Sets the mode without following a symbolic link that someone with write
// access to the directory might have put in the socket's place. The kernel
// does that itself where it has fchmodat2; the C library's fallback goes
// through /proc. The BSDs' and macOS's fchmodat takes AT_SYMLINK_NOFOLLOW
// itself, and the number is Linux's alone.
int ChmodNoFollow(int dirfd, const char* name, mode_t mode) {
  if (HostIsBsd(CurrentHost())) return fchmodat(dirfd, name, mode, AT_SYMLINK_NOFOLLOW);
  long rc = syscall(kSysFchmodat2, dirfd, name, mode, AT_SYMLINK_NOFOLLOW);
  if (rc == -1 && errno == ENOSYS) rc = fchmodat(dirfd, name, mode, AT_SYMLINK_NOFOLLOW);
  return static_cast<int>(rc);
}

// A failure once the socket file exists under its temporary name: that
// file goes, and the path keeps what it had (an old instance's socket).
[[noreturn]] void GiveUp(int dirfd, const char* tmp, ExitStatus status) {
  unlinkat(dirfd, tmp, 0);
  _exit(status);
}

// -U on a host whose kernel never tells a datagram's sender (OpenBSD and
// macOS have no such option for datagram sockets) is refused before the
// socket takes the path: a log of senders that are all unknown would look
// like one of senders that gave nothing.
void RequireSenderCredentials(int fd) {
  if (EnableSenderCredentials(fd) == 0) return;
  SysHost host = CurrentHost();
  if (!HostIsBsd(host)) {
    LOG("error: setsockopt(SO_PASSCRED) failed: %s\n", strerror(errno));
  } else if (errno == EOPNOTSUPP) {
    LOG("error: -U cannot work on %s: its kernel does not tell who sent a datagram\n",
        HostName(host));
  } else {
    LOG("error: asking %s for the senders of datagrams (-U) failed: %s\n", HostName(host),
        strerror(errno));
  }
  _exit(kExitCannotWork);
}

}  // namespace

// The socket is made complete, mode and group included, under a temporary
// name in the socket's own directory, and then renamed over the path in one
// step. A sender therefore always finds a socket there, an old instance's
// until the rename and ours after it, and never one half set up.
int SetUpBanSocket() {
  // Close-on-exec: a tool that outlives the daemon would otherwise keep
  // the socket alive, and senders would queue requests nobody reads.
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    LOG("error: socket(AF_UNIX) failed: %s\n", strerror(errno));
    _exit(kExitCannotWork);
  }
  // Before bind, so that no datagram is queued without its sender.
  if (g_sendercreds) RequireSenderCredentials(fd);
  const char* base;
  int dirfd = OpenSocketDir(&base);
  char tmp[32];
  snprintf(tmp, sizeof(tmp), ".dropmoatd-%d.sock", static_cast<int>(getpid()));
  if (dirfd != -1) unlinkat(dirfd, tmp, 0);  // left by a process that had our pid
  // A successor started without -M or -G (an instance started by hand on a
  // host whose service manager runs one with -M 0660 -G dropmoat, say)
  // keeps the replaced socket's mode and group: taking over never opens
  // the socket to more users than the one it replaces allowed.
  struct stat old;
  bool inherit = false;
  if (dirfd != -1) {  // else errno says why, for the bind error below
    inherit = fstatat(dirfd, base, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(old.st_mode);
    errno = 0;
  }
  mode_t mode = g_sockmode;
  // Said only where it makes a difference, not at every plain restart.
  if (inherit && !g_sockmode_given) {
    mode = old.st_mode & 0777;
    if (mode != g_sockmode) {
      LOG("keeping mode 0%o of the socket it replaces (no -M)\n", static_cast<unsigned>(mode));
    }
  }
  if (dirfd == -1 || BindIn(fd, dirfd, tmp, mode) == -1) {
    LOG("error: bind(%s) failed: %s\n", g_sockname, strerror(errno));
    _exit(kExitNoPlace);
  }
  struct stat made;
  UNASSERT(!fstatat(dirfd, tmp, &made, AT_SYMLINK_NOFOLLOW));
  if (ChmodNoFollow(dirfd, tmp, mode) == -1) {
    LOG("error: chmod(%s, %o) failed: %s\n", g_sockname, static_cast<unsigned>(mode),
        strerror(errno));
    GiveUp(dirfd, tmp, kExitFileSetUp);
  }
  bool setgroup = g_group != nullptr;
  unsigned gid = 0;
  if (g_group && !ResolveGroup(g_group, g_groupfile, &gid)) {
    LOG("error: group %s not found: %s\n", g_group, strerror(errno));
    GiveUp(dirfd, tmp, kExitNoGroup);
  }
  if (inherit && !g_group_given) {
    setgroup = true;
    gid = static_cast<unsigned>(old.st_gid);
    if (old.st_gid != made.st_gid) {
      LOG("keeping group %ld of the socket it replaces (no -G)\n", static_cast<long>(gid));
    }
  }
  if (setgroup) {
    if (fchownat(dirfd, tmp, static_cast<uid_t>(-1), gid, AT_SYMLINK_NOFOLLOW) == -1) {
      LOG("error: chown(%s, -1, %ld) failed: %s\n", g_sockname, static_cast<long>(gid),
          strerror(errno));
      GiveUp(dirfd, tmp, kExitGroupNotSet);
    }
  }
  bool replaced;
  if (!PutSocketAtPath(dirfd, tmp, base, made, &replaced)) {
    LOG("error: rename(%#s, %#s) failed: %s\n", tmp, g_sockname, strerror(errno));
    GiveUp(dirfd, tmp, kExitNoPlace);
  }
  errno = 0;
  if (replaced) LOG("deleted %s\n", g_sockname);
  return fd;
}

// The BSDs and macOS have no recvmmsg of their own: the system layer makes
// it of recvmsg, as their C libraries do, and hands the credentials over as
// SCM_CREDENTIALS. A kernel that does not give a longer datagram's whole
// length gives its room's, which is longer than any request all the same.
int ReceiveDatagrams(int fd, ReceivedDatagrams* r) {
  struct mmsghdr msgs[kReceiveBatch] = {};
  struct iovec iov[kReceiveBatch];
  // Each datagram its own room for credentials: the kernel adds them to
  // every datagram on a socket with SO_PASSCRED, whether or not the sender
  // gave them.
  constexpr size_t kControl = CMSG_SPACE(sizeof(struct ucred));
  alignas(struct cmsghdr) char control[kReceiveBatch][kControl];
  for (unsigned i = 0; i < kReceiveBatch; ++i) {
    iov[i] = {r->data[i], sizeof r->data[i]};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    if (g_sendercreds) {
      msgs[i].msg_hdr.msg_control = control[i];
      msgs[i].msg_hdr.msg_controllen = kControl;
    }
  }
  // MSG_TRUNC: each length is the datagram's whole length, also when it
  // was longer than its room.
  int n = recvmmsg(fd, msgs, kReceiveBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
  for (int i = 0; i < n; ++i) {
    r->len[i] = msgs[i].msg_len;
    r->from[i] = Sender{};
    if (!g_sendercreds) continue;
    struct msghdr* m = &msgs[i].msg_hdr;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(m); c; c = CMSG_NXTHDR(m, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
      if (c->cmsg_len < CMSG_LEN(sizeof(struct ucred))) continue;
      struct ucred cred;
      memcpy(&cred, CMSG_DATA(c), sizeof cred);
      r->from[i] = {true, cred.uid, cred.pid};
    }
  }
  return n;
}
