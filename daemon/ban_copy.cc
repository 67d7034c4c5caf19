#include "daemon/ban_copy.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon/ban_socket.h"
#include "daemon/exit_status.h"
#include "daemon/log.h"
#include "daemon/metrics.h"
#include "daemon/settings.h"
#include "datagram/datagram.h"

namespace {

// Unbound and unconnected: each copy names the path, so a sharing process
// that restarted (a new socket at the same path) gets the next one.
int g_copyfd = -1;
struct sockaddr_un g_copyaddr;
unsigned long g_copies_lost;
// The last copy sent, until TellBanCopy logs what became of it.
bool g_copy_untold;
bool g_copy_sent;
int g_copy_errno;  // 0: cut short
constexpr int kCopyBufferBytes = 4 << 20;

}  // namespace

void SetUpBanCopies() {
  if (!g_copyname) return;
  size_t n = strlen(g_copyname);
  if (n > MaxSockname()) {
    LOG("error: -F path %s is %ld bytes long, longer than the %d a socket address holds\n",
        g_copyname, static_cast<long>(n), static_cast<int>(MaxSockname()));
    _exit(kExitNoPlace);
  }
  if (g_copyfd != -1) close(g_copyfd);
  g_copyaddr = {};
  g_copyaddr.sun_family = AF_UNIX;
  memcpy(g_copyaddr.sun_path, g_copyname, n);
  g_copyfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (g_copyfd == -1) {
    LOG("error: socket(AF_UNIX) for ban copies failed: %s\n", strerror(errno));
    _exit(kExitCannotWork);
  }
  // Copies waiting in the listener's queue count against this socket's
  // send buffer: the default holds some 270, too few for a burst while the
  // listener is busy. Root may pass the system's limit.
  int size = kCopyBufferBytes;
  if (setsockopt(g_copyfd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) == -1) {
    setsockopt(g_copyfd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  }
  errno = 0;
}

void SendBanCopy(IpAddr ip) {
  if (!g_copyname || g_copyfd == -1) return;
  SavedErrno keep;
  // The lifetime goes along only when bans expire.
  unsigned char addr[16], buf[kDatagramMaxBytes];
  size_t addr_len = static_cast<size_t>(IpAddrBytes(ip, addr));
  uint32_t secs = static_cast<uint32_t>(g_bantime_ms / 1000);
  auto len = static_cast<unsigned>(ip.len);
  size_t n = secs ? EncodeNetworkSecs(addr, addr_len, len, secs, buf)
                  : EncodeNetwork(addr, addr_len, len, buf);
  ssize_t rc = sendto(g_copyfd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<struct sockaddr*>(&g_copyaddr), sizeof(g_copyaddr));
  g_copy_untold = true;
  g_copy_sent = rc == static_cast<ssize_t>(n);
  g_copy_errno = rc == -1 ? errno : 0;
}

void TellBanCopy() {
  if (!g_copy_untold) return;
  g_copy_untold = false;
  SavedErrno keep;
  if (g_copy_sent) {
    if (g_copies_lost) {
      LOG("ban copies reach %s again; %ld were lost\n", g_copyname, static_cast<long>(g_copies_lost));
      g_copies_lost = 0;
    }
  } else {
    ++g_metrics.copies_lost;
    if (g_copies_lost++ == 0) {
      LOG("error: ban copy to %s not sent: %s (counting the copies lost until one is sent)\n",
          g_copyname, g_copy_errno ? strerror(g_copy_errno) : "cut short");
    }
  }
}
