/*
 * Moves bans between this process and the local daemon over two Unix datagram sockets. Copies come
 * in through one, read in batches and handed out one per call; requests go out through the other
 * from a queue whose front leaves only once it is sent. The outgoing connection is made on demand
 * by the feeding step, and a failed connect or send closes it and sets the time before which no
 * new attempt is made.
 */
#include "share/daemon_link.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "share/say.h"
#include "share/config.h"

int g_copy_fd = -1;
int g_daemon_fd = -1;
int64_t g_daemon_retry_ms = 0;
std::deque<std::vector<unsigned char>> g_to_daemon;

namespace {

// Set by the first failure and cleared by the next connect that works, so an outage gives one
// error line and one "is back" line, not one per retry.
bool g_daemon_missing_told = false;

void DaemonDown(int err, int64_t now) {
  if (g_daemon_fd != -1) close(g_daemon_fd);
  g_daemon_fd = -1;
  g_daemon_retry_ms = now + kDaemonRetryMs;
  if (!g_daemon_missing_told) {
    Say("error: daemon socket %s: %s; the fleet's bans wait", g_config.daemon_sock.c_str(),
        strerror(err));
    g_daemon_missing_told = true;
  }
}

bool ConnectDaemon(int64_t now) {
  struct sockaddr_un a;
  if (!FillAddr(g_config.daemon_sock, &a)) return false;
  g_daemon_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (g_daemon_fd == -1 ||
      connect(g_daemon_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) == -1) {
    DaemonDown(errno, now);
    return false;
  }
  if (g_daemon_missing_told) Say("daemon socket %s is back", g_config.daemon_sock.c_str());
  g_daemon_missing_told = false;
  return true;
}

}  // namespace

bool FillAddr(const std::string& path, struct sockaddr_un* a) {
  *a = {};
  a->sun_family = AF_UNIX;
  // An equal length is refused too: the zeroed structure must keep a last byte for the ending NUL.
  if (path.size() >= sizeof(a->sun_path)) return false;
  memcpy(a->sun_path, path.data(), path.size());
  return true;
}

bool OpenCopySocket() {
  struct sockaddr_un a;
  if (!FillAddr(g_config.copy_sock, &a)) {
    Say("error: copy socket path %s is too long", g_config.copy_sock.c_str());
    return false;
  }
  g_copy_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (g_copy_fd == -1) {
    Say("error: socket(AF_UNIX): %s", strerror(errno));
    return false;
  }
  // A socket file left by an earlier run would make bind fail with EADDRINUSE.
  unlink(g_config.copy_sock.c_str());
  // Only this user may write, and root (the daemon): nobody else can put
  // a ban into the fleet's stream through us.
  mode_t old = umask(0177);
  int rc = bind(g_copy_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
  int err = errno;
  umask(old);
  if (rc == -1) {
    Say("error: bind(%s): %s", g_config.copy_sock.c_str(), strerror(err));
    return false;
  }
  return true;
}

// One batch is kept in static buffers between calls, so copies can wait here while the socket
// itself is already empty. A caller that waits for the socket to become readable must first call
// until false, or those copies sit until the next one arrives.
bool ReceiveCopy(Ban* ban) {
  // Taken from the socket many at a time: its queue may hold no more than
  // net.unix.max_dgram_qlen, and what does not fit is lost at the daemon.
  // Each buffer has room past the longest datagram, so that a longer one
  // shows its size.
  constexpr unsigned kAtOnce = 256;
  static unsigned char bufs[kAtOnce][32];
  static struct mmsghdr msgs[kAtOnce];
  static struct iovec iovs[kAtOnce];
  static unsigned got = 0, next = 0;
  for (;;) {
    while (next < got) {
      unsigned i = next++;
      size_t n = msgs[i].msg_len;
      if (BanFromCopy(bufs[i], n, ban)) return true;
      Say("error: a copy of %ld bytes is no ban: ignored", static_cast<long>(n));
    }
    for (unsigned i = 0; i < kAtOnce; ++i) {
      iovs[i] = {bufs[i], sizeof(bufs[i])};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iovs[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    got = next = 0;
    int n = recvmmsg(g_copy_fd, msgs, kAtOnce, MSG_DONTWAIT, nullptr);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) return false;
    got = static_cast<unsigned>(n);
  }
}

bool FeedDaemon(int64_t now) {
  while (!g_to_daemon.empty()) {
    if (g_daemon_fd == -1 && (now < g_daemon_retry_ms || !ConnectDaemon(now))) return false;
    const std::vector<unsigned char>& d = g_to_daemon.front();
    ssize_t n = send(g_daemon_fd, d.data(), d.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == -1 && errno == EINTR) continue;
    // The daemon's queue is full, not gone: the connection stays and the datagram remains at the
    // front.
    if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n == -1) {
      DaemonDown(errno, now);
      return false;
    }
    // Removed only after a send that worked, so a datagram whose send failed goes first after the
    // reconnect and the order holds.
    g_to_daemon.pop_front();
  }
  return true;
}

// Requests still in g_to_daemon are not counted here; only together with a true FeedDaemon does
// this say that everything queued was read.
bool DaemonTookAll() {
  if (g_daemon_fd == -1) return true;
  int queued = 0;
  if (ioctl(g_daemon_fd, SIOCOUTQ, &queued) == -1) return false;
  return queued == 0;
}
