#include "daemon/ban_loop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/backend.h"
#include "daemon/format_ip.h"
#include "daemon/host_ips.h"
#include "daemon/host_ips6.h"
#include "daemon/lifecycle.h"
#include "daemon/log.h"
#include "daemon/settings.h"

SortedInts g_blocked;
SortedIp6s g_blocked6;

namespace {

bool MayBlock(uint32_t ip) {
  if (IsMyIp(ip)) return false;
  if (ip >> 24 == 0) return false;
  if (ContainsInt(&g_whitelisted, static_cast<int>(ip))) return false;
  if (ip >> 24 == 127) return false;
  return true;
}

// Besides the host's own and the whitelisted addresses: the unspecified
// and the loopback address, link-local fe80::/10 (a router's link-local
// address sends the advertisements that keep IPv6 working at all), and
// the IPv4-mapped form of every IPv4 address that may not be banned.
bool MayBlock6(Ip6 ip) {
  if (IsMyIp6(ip)) return false;
  if (ip <= 1) return false;             // :: and ::1
  if (ip >> 118 == 0x3FA) return false;  // fe80::/10
  if (ContainsIp6(&g_whitelisted6, ip)) return false;
  if (IsIp6Mapped(ip) && !MayBlock(static_cast<uint32_t>(ip))) return false;
  return true;
}

// Adds IP to the loop's own record of bans; true when it was new there.
bool Remember(IpAddr ip) {
  if (ip.family == AF_INET6) return InsertIp6(&g_blocked6, ip.ip6);
  return InsertInt(&g_blocked, static_cast<int>(ip.ip));
}

// One request, with every signal blocked: a termination signal takes
// effect only once the decision, the ban's start and its line are done.
void Decide(IpAddr ip) {
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  bool may = ip.family == AF_INET6 ? MayBlock6(ip.ip6) : MayBlock(ip.ip);
  if (!may) {
    LOG("won't block %s\n", FormatIpAddr(ip));
  } else if (g_backend->keeps_record || Remember(ip)) {
    g_backend->Ban(ip);
  } else {
    ReportBanPresent(ip);
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// Waits until a datagram is queued or a termination signal arrives. The
// termination signals are blocked from the check of g_shutdown until ppoll
// swaps the old mask in atomically, so a signal that lands just before the
// wait ends it at once instead of after the next datagram. errno ends as a
// blocking read would leave it: 0 after an interruption, else unchanged.
void WaitForDatagram(int fd, int saved_errno) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  sigaddset(&term, SIGINT);
  sigprocmask(SIG_BLOCK, &term, &old);
  if (!g_shutdown) {
    struct pollfd pfd = {fd, POLLIN, 0};
    if (ppoll(&pfd, 1, nullptr, &old) == -1) saved_errno = 0;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved_errno;
}

}  // namespace

void HandleRequest(uint32_t ip) {
  if (ip) Decide(Ipv4Addr(ip));
}

void HandleRequest6(Ip6 ip) {
  Decide(Ipv6Addr(ip));
}

void HandleFleetRequest(const unsigned char* buf, size_t len) {
  size_t n = len - 4;
  IpAddr ip = n == 16 ? Ipv6Addr(Ip6FromBytes(buf))
                      : Ipv4Addr(uint32_t{buf[0]} << 24 | uint32_t{buf[1]} << 16 |
                                 uint32_t{buf[2]} << 8 | buf[3]);
  if (n == 4 && ip.ip == 0) return;
  ip.from_fleet = true;
  ip.fleet_secs = uint32_t{buf[n]} << 24 | uint32_t{buf[n + 1]} << 16 |
                  uint32_t{buf[n + 2]} << 8 | buf[n + 3];
  Decide(ip);
}

int ReceiveRequests(int fd) {
  // MSG_TRUNC makes the kernel give a datagram's whole length, so a long
  // one is never taken for a request; the byte beyond the longest request
  // keeps that true where the flag is ignored on receive.
  unsigned char buf[17];
  // The signal that ends the loop is read once: one that comes later, while
  // the daemon stops, changes nothing about what it removes.
  int sig;
  while ((sig = g_shutdown) == 0) {
    // A read that does not block, and a wait only when nothing is queued:
    // a datagram is taken exactly as a blocking read takes it.
    int saved_errno = errno;
    ssize_t rc = recv(fd, buf, sizeof(buf), MSG_DONTWAIT | MSG_TRUNC);
    if (rc == 4) {
      HandleRequest(uint32_t{buf[0]} << 24 | uint32_t{buf[1]} << 16 |
                    uint32_t{buf[2]} << 8 | buf[3]);
    } else if (rc == 16) {
      HandleRequest6(Ip6FromBytes(buf));
    } else if (rc == 8 || rc == 20) {
      HandleFleetRequest(buf, static_cast<size_t>(rc));
    } else if (rc == 0) {
      LOG("error: impossible eof\n");
      _exit(6);
    } else if (rc == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      WaitForDatagram(fd, saved_errno);
    } else if (rc == -1 && errno == EINTR) {
      errno = 0;
    } else if (rc == -1) {
      LOG("error: read failed: %s\n", strerror(errno));
    } else {
      LOG("error: read unexpected size of %ld: %s\n", static_cast<long>(rc), strerror(errno));
    }
  }
  return sig;
}
