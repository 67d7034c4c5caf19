#include "daemon/ban_loop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/backend.h"
#include "daemon/ban_copy.h"
#include "daemon/ban_socket.h"
#include "daemon/exit_status.h"
#include "daemon/format_ip.h"
#include "daemon/handover.h"
#include "daemon/host_ips.h"
#include "daemon/host_ips6.h"
#include "daemon/lifecycle.h"
#include "daemon/log.h"
#include "daemon/metrics.h"
#include "daemon/settings.h"
#include "log/format.h"

SortedInts g_blocked;
SortedIp6s g_blocked6;
Sender g_sender;

const char* SenderText(const Sender& s) {
  static char text[64];
  if (!s.known) return "";
  Format(text, sizeof text, " from uid %ld pid %d", static_cast<long>(s.uid), s.pid);
  return text;
}

void ReportBanStarted(const BanRequest& r) {
  ++g_metrics.blocked;
  ++(r.ip.family == AF_INET6 ? g_metrics.added6 : g_metrics.added4);
  if (!r.from_fleet) SendBanCopy(r.ip);
  LOG("blocked %s%s\n", FormatIpAddr(r.ip), SenderText(r.sender));
  TellBanCopy();
}

void ReportBanFailed(const BanRequest& r, const char* reason) {
  ++g_metrics.failed;
  if (r.ip.family == AF_INET6) {
    RemoveIp6(&g_blocked6, r.ip.ip6);
  } else {
    RemoveInt(&g_blocked, static_cast<int>(r.ip.ip));
  }
  LOG("error: ban of %s failed: %s%s\n", FormatIpAddr(r.ip), reason, SenderText(r.sender));
}

void ReportBanPresent(const BanRequest& r) {
  ++g_metrics.already_blocked;
  LOG("already blocked %s%s\n", FormatIpAddr(r.ip), SenderText(r.sender));
}

namespace {

bool MayBlock(uint32_t ip) {
  if (IsMyIp(ip)) return false;
  if (ip >> 24 == 0) return false;
  if (ContainsInt(&g_whitelisted, static_cast<int>(ip))) return false;
  // -W ::ffff:a.b.c.d names the peer that the kernel sees as a.b.c.d.
  if (g_whitelisted6.n && ContainsIp6(&g_whitelisted6, Ip6Mapped(ip))) return false;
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

// What a back-end has gathered goes out before the loop writes a line of
// its own or waits, so that every line comes in the order of the requests.
// Called with every signal blocked; errno is left as it was.
void FlushGathered() {
  if (!g_backend->Flush) return;
  SavedErrno keep;
  g_backend->Flush();
}

// The same from the loop, with every signal blocked as for a request.
void FlushBans() {
  if (!g_backend->Flush) return;
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  FlushGathered();
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// One request from g_sender, with every signal blocked: a termination
// signal takes effect only once the decision, the ban's start and its line
// are done.
void Decide(IpAddr ip, bool from_fleet = false, uint32_t fleet_secs = 0) {
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  // An address the host gained before this request arrived is its own.
  // The refresh may log, after the lines of the requests before.
  if (g_hostips_changed) {
    FlushGathered();
    RefreshHostIps();
  }
  BanRequest r = {ip, g_sender, from_fleet, fleet_secs};
  bool may = ip.family == AF_INET6 ? MayBlock6(ip.ip6) : MayBlock(ip.ip);
  if (!may) {
    CountRefusal(ip);
    FlushGathered();
    LOG("won't block %s%s\n", FormatIpAddr(ip), SenderText(g_sender));
  } else if (g_backend->keeps_record || Remember(ip)) {
    g_backend->Ban(r);
  } else {
    FlushGathered();
    ReportBanPresent(r);
  }
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// Takes the outcomes the back-end has ready, with every signal blocked as
// for a request; errno is left as it was, for the loop's error lines.
void CollectOutcomes() {
  SavedErrno keep;
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  g_backend->Collect();
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// The descriptors the loop watches besides the ban socket: the back-end's
// (outcomes to collect, news of the firewall) and the address watch. Fills
// PFD from index 1 on and returns the count with PFD[0].
nfds_t OtherFds(struct pollfd* pfd) {
  nfds_t n = 1;
  int backend = g_backend->PollFd();
  if (backend != -1) pfd[n++] = {backend, POLLIN, 0};
  int watch = g_backend->WatchFd ? g_backend->WatchFd() : -1;
  if (watch != -1) pfd[n++] = {watch, POLLIN, 0};
  if (g_hostips_fd != -1) pfd[n++] = {g_hostips_fd, POLLIN, 0};
  return n;
}

// Acts on the other descriptors that POLL found readable.
void ServeOtherFds(const struct pollfd* pfd, nfds_t n) {
  // What they bring may be logged, after the lines of earlier requests.
  FlushBans();
  for (nfds_t i = 1; i < n; ++i) {
    if (!pfd[i].revents) continue;
    if (pfd[i].fd == g_hostips_fd) {
      RefreshHostIps();
    } else {
      CollectOutcomes();
    }
  }
}

// Waits until a datagram is queued, a termination signal arrives, the
// back-end has outcomes or the host's addresses changed. The termination
// signals and SIGCHLD are blocked from the checks until ppoll swaps the old
// mask in atomically, so a signal that lands just before the wait ends it at
// once instead of after the next datagram. errno ends as a blocking read
// would leave it: 0 after an interruption by a termination signal, else
// unchanged.
void WaitForDatagram(int fd, int saved_errno) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGHUP);
  sigaddset(&term, SIGINT);
  sigaddset(&term, SIGCHLD);
  sigprocmask(SIG_BLOCK, &term, &old);
  if (!g_shutdown && !g_backend->Pending()) {
    struct pollfd pfd[4] = {{fd, POLLIN, 0}};
    nfds_t n = OtherFds(pfd);
    // With a metrics file the wait ends when its next write is due.
    int wait_ms = MetricsWaitMillis();
    struct timespec limit = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    int rc = ppoll(pfd, n, wait_ms < 0 ? nullptr : &limit, &old);
    // A child's end is no interruption a blocking read would have seen.
    if (rc == -1 && g_shutdown) saved_errno = 0;
    if (rc > 0) ServeOtherFds(pfd, n);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved_errno;
}

// Under a steady stream of requests the loop never waits, so it looks at
// the other descriptors every kOtherFdTurns requests: a poll that does not
// block, not a system call per request.
constexpr unsigned kOtherFdTurns = 64;

void CheckOtherFds() {
  struct pollfd pfd[4] = {{-1, 0, 0}};
  nfds_t n = OtherFds(pfd);
  if (n == 1) return;
  SavedErrno keep;
  if (poll(pfd + 1, n - 1, 0) > 0) ServeOtherFds(pfd, n);
}

// At a stop after a successor has put its socket at the path, only the
// senders already blocked on this socket's full queue (or one that sends on
// a socket connected to it) still reach it, and each of them completes as
// soon as the loop makes room. So the loop reads on until no datagram has
// come for kQuietMs, and for no longer than kDrainMs in all, which a sender
// that keeps sending on a connected socket cannot stretch: with the bans'
// kFinishMillis after it, the old instance ends well within the time the
// successor waits for it (pid_file.cc).
constexpr int kQuietMs = 100;
constexpr int kDrainMs = 500;

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Waits for a straggler's datagram, for kQuietMs at most and never past
// END, serving the other descriptors meanwhile. False when none came: the
// queue has stayed empty (or END has passed). errno is left as it was.
bool AwaitStraggler(int fd, long long end) {
  long long left = end - MonotonicMs();
  if (left <= 0) return false;
  struct pollfd pfd[3] = {{fd, POLLIN, 0}};
  nfds_t n = OtherFds(pfd);
  int wait_ms = g_backend->Pending() ? 0 : static_cast<int>(left < kQuietMs ? left : kQuietMs);
  int saved_errno = errno;
  int rc = poll(pfd, n, wait_ms);
  errno = saved_errno;
  if (rc == 0) return wait_ms == 0;
  if (rc > 0) ServeOtherFds(pfd, n);
  return true;
}

}  // namespace

void HandleRequest(uint32_t ip) {
  if (ip) Decide(Ipv4Addr(ip));
}

void HandleRequest6(Ip6 ip) {
  // The kernel sees a peer with an IPv4-mapped address as the IPv4 peer, so
  // an IPv6 rule or set element for it would never match: a mapped address
  // that may be banned is the request for its IPv4 address, with that
  // request's decision and lines. One that may not keeps its IPv6 refusal.
  if (IsIp6Mapped(ip) && MayBlock6(ip)) return HandleRequest(static_cast<uint32_t>(ip));
  Decide(Ipv6Addr(ip));
}

void HandleFleetRequest(const Datagram& d) {
  if (!d.has_secs) return;
  IpAddr ip = d.addr_len == 16 ? Ipv6Addr(Ip6FromBytes(d.addr)) : Ipv4Addr(d.ipv4);
  if (d.addr_len == 4 && ip.ip == 0) return;
  // A mapped address is the IPv4 ban, as in HandleRequest6.
  if (d.addr_len == 16 && IsIp6Mapped(ip.ip6) && MayBlock6(ip.ip6)) {
    ip = Ipv4Addr(static_cast<uint32_t>(ip.ip6));
  }
  Decide(ip, true, d.secs);
}

int ReceiveRequests(int fd) {
  // The receive gives a datagram's whole length, so a long one is never
  // taken for a request; the byte beyond the longest datagram keeps that
  // true where the kernel ignores MSG_TRUNC on receive.
  unsigned char buf[kDatagramMaxBytes + 1];
  // The signal that ends the loop is read once: one that comes later, while
  // the daemon stops, changes nothing about what it removes.
  int sig = 0;
  unsigned turns = 0;
  // Set from a stop after a successor took the path until the queue has
  // stayed empty (AwaitStraggler); kDrainMs after the stop at the latest.
  bool draining = false;
  long long drain_end = 0;
  for (;;) {
    // Senders were told that what is queued was sent: once stopped, the
    // loop decides that much and no more. From the shutdown on a sender
    // gets EPIPE instead of a place in the queue, which only shrinks. While
    // the path names this socket every sender reaches it, so the shutdown
    // comes at once; once a successor has the path, only after the queue
    // has stayed empty for a moment, so that a sender blocked on it is not
    // failed.
    if (!sig && (sig = g_shutdown) != 0) {
      if (SocketPathIsOurs()) {
        shutdown(fd, SHUT_RD);
      } else {
        draining = true;
        drain_end = MonotonicMs() + kDrainMs;
      }
    }
    if (g_backend->Pending()) CollectOutcomes();
    if (++turns % kOtherFdTurns == 0) {
      CheckOtherFds();
      WriteMetricsIfDue(static_cast<uint64_t>(g_blocked.n), static_cast<uint64_t>(g_blocked6.n));
    }
    // A read that does not block, and a wait only when nothing is queued:
    // a datagram is taken exactly as a blocking read takes it.
    int saved_errno = errno;
    ssize_t rc = ReceiveDatagram(fd, buf, sizeof(buf), &g_sender);
    Datagram d = DecodeDatagram(buf, rc > 0 ? static_cast<size_t>(rc) : 0);
    if (rc >= 0) ++g_metrics.run;
    if (d.kind == DatagramKind::kIpv4) {
      HandleRequest(d.ipv4);
    } else if (d.kind == DatagramKind::kIpv6) {
      HandleRequest6(Ip6FromBytes(d.addr));
    } else if (d.has_secs) {
      HandleFleetRequest(d);
    } else if (rc == 0) {
      FlushBans();
      LOG("error: impossible eof%s\n", SenderText(g_sender));
      // The bans decided so far, some perhaps still queued, get their
      // outcome line before the end, as at a stop.
      g_backend->Finish(kFinishMillis);
      _exit(kExitEmptyDatagram);
    } else if (rc == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      FlushBans();
      EndOfRequestRun();
      if (draining) {
        errno = saved_errno;
        if (AwaitStraggler(fd, drain_end)) continue;
        shutdown(fd, SHUT_RD);
        draining = false;
        continue;
      }
      if (sig) break;
      WriteMetricsIfDue(static_cast<uint64_t>(g_blocked.n), static_cast<uint64_t>(g_blocked6.n));
      WaitForDatagram(fd, saved_errno);
    } else if (rc == -1 && errno == EINTR) {
      errno = 0;
    } else if (rc == -1) {
      FlushBans();
      LOG("error: read failed: %s\n", strerror(errno));
    } else {
      FlushBans();
      LOG("error: read unexpected size of %ld: %s\n", static_cast<long>(rc), strerror(errno));
    }
  }
  errno = 0;
  return sig;
}
