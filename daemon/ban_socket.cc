#include "daemon/ban_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "daemon/ban_loop.h"
#include "daemon/group_file.h"
#include "daemon/log.h"
#include "daemon/settings.h"

static_assert(sizeof(sockaddr_un::sun_path) == kMaxSockname + 1);

void RequireSocknameFits() {
  size_t n = strlen(g_sockname);
  if (n <= kMaxSockname) return;
  PLAIN("error: socket path %#s is %ld bytes long, longer than the %d a socket address holds\n",
        g_sockname, static_cast<long>(n), static_cast<int>(kMaxSockname));
  _exit(4);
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

int SetUpBanSocket() {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, g_sockname, strnlen(g_sockname, kMaxSockname));

  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd == -1) {
    LOG("error: socket(AF_UNIX) failed: %s\n", strerror(errno));
    _exit(3);
  }
  // Before bind, so that no datagram is queued without its sender.
  int on = 1;
  if (g_sendercreds && setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == -1) {
    LOG("error: setsockopt(SO_PASSCRED) failed: %s\n", strerror(errno));
    _exit(3);
  }
  // The file is born with its final mode, so a socket meant for one group is
  // never open to everyone between bind and chmod.
  mode_t old_umask = umask(0777 & ~g_sockmode);
  int rc = bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
  int saved = errno;
  umask(old_umask);
  errno = saved;
  if (rc == -1) {
    LOG("error: bind(%s) failed: %s\n", g_sockname, strerror(errno));
    _exit(4);
  }
  // The directory may be writable by others, who could swap the socket file
  // for a symbolic link before these calls: neither follows one. The C
  // library does the chmod of a path it must not follow through
  // /proc/self/fd, so without /proc mounted this step fails (status 5).
  if (fchmodat(AT_FDCWD, g_sockname, g_sockmode, AT_SYMLINK_NOFOLLOW) == -1) {
    LOG("error: chmod(%s, %o) failed: %s\n", g_sockname, g_sockmode, strerror(errno));
    _exit(5);
  }
  if (g_group) {
    unsigned gid;
    if (!ResolveGroup(g_group, g_groupfile, &gid)) {
      LOG("error: group %s not found: %s\n", g_group, strerror(errno));
      _exit(6);
    }
    if (lchown(g_sockname, static_cast<uid_t>(-1), gid) == -1) {
      LOG("error: chown(%s, -1, %ld) failed: %s\n", g_sockname, static_cast<long>(gid),
          strerror(errno));
      _exit(7);
    }
  }
  return fd;
}

ssize_t ReceiveDatagram(int fd, unsigned char* buf, size_t size) {
  // MSG_TRUNC: the result is the datagram's whole length, also when it was
  // longer than the buffer.
  if (!g_sendercreds) return recv(fd, buf, size, MSG_DONTWAIT | MSG_TRUNC);
  struct iovec iov = {buf, size};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred))];
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t rc = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
  g_sender = Sender{};
  if (rc == -1) return rc;
  // The kernel adds the credentials to every datagram on a socket with
  // SO_PASSCRED, whether or not the sender gave them.
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_CREDENTIALS) continue;
    if (c->cmsg_len < CMSG_LEN(sizeof(struct ucred))) continue;
    struct ucred cred;
    memcpy(&cred, CMSG_DATA(c), sizeof cred);
    g_sender = {true, cred.uid, cred.pid};
  }
  return rc;
}
