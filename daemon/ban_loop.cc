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
#include "daemon/blocked_nets.h"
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
#include "sys/host.h"

SortedInts g_blocked;
SortedIp6s g_blocked6;
Sender g_sender;

const char* SenderText(const Sender& s) {
  static char text[64];
  if (!s.known) return "";
  // FreeBSD's LOCAL_CREDS message (struct sockcred) carries no pid: the
  // line names the uid alone, not a pid 0 that no sender had.
  if (CurrentHost() == SysHost::kFreebsd) {
    Format(text, sizeof text, " from uid %ld", static_cast<long>(s.uid));
  } else {
    Format(text, sizeof text, " from uid %ld pid %d", static_cast<long>(s.uid), s.pid);
  }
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
  if (IsNetwork(r.ip)) {
    RemoveBlockedNet(r.ip);
  } else if (r.ip.family == AF_INET6) {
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

// Keeps in *HELD the lowest of the addresses offered; *FOUND once any was.
template <typename T>
void Lowest(T candidate, T* held, bool* found) {
  if (!*found || candidate < *held) *held = candidate;
  *found = true;
}

// The IPv4 addresses never banned, looked for in [FIRST, LAST]: the
// host's own (those in the documentation ranges excepted), 0.0.0.0/8, the
// whitelisted ones (-W, its IPv4-mapped form too, which names the peer the
// kernel sees as a.b.c.d) and 127.0.0.0/8. True, with the lowest of them
// in *HELD, when the range holds any.
bool Ipv4Guarded(uint32_t first, uint32_t last, uint32_t* held) {
  bool found = false;
  for (const uint32_t* p = g_myips; p && *p; ++p) {
    if (*p >= first && *p <= last && !IsTestnetIp(*p)) Lowest(*p, held, &found);
  }
  if (first >> 24 == 0) Lowest(first, held, &found);
  if (first == last) {
    if (ContainsInt(&g_whitelisted, static_cast<int>(first))) Lowest(first, held, &found);
  } else {
    // Held as signed values, so not in address order across 128.0.0.0.
    for (int i = 0; i < g_whitelisted.n; ++i) {
      auto w = static_cast<uint32_t>(g_whitelisted.p[i]);
      if (w >= first && w <= last) Lowest(w, held, &found);
    }
  }
  int i = LeftmostIp6(&g_whitelisted6, Ip6Mapped(first));
  if (i < g_whitelisted6.n && g_whitelisted6.p[i] <= Ip6Mapped(last)) {
    Lowest(static_cast<uint32_t>(g_whitelisted6.p[i]), held, &found);
  }
  constexpr uint32_t kLoopback = 127u << 24, kLoopbackLast = kLoopback | 0xFFFFFF;
  if (first <= kLoopbackLast && last >= kLoopback) {
    Lowest(first > kLoopback ? first : kLoopback, held, &found);
  }
  return found;
}

// Besides the host's own and the whitelisted addresses: the unspecified
// and the loopback address, link-local fe80::/10 (a router's link-local
// address sends the advertisements that keep IPv6 working at all), and
// the IPv4-mapped form of every IPv4 address that may not be banned.
bool Ipv6Guarded(Ip6 first, Ip6 last, Ip6* held) {
  bool found = false;
  for (const Ip6* p = g_myips6; p && *p; ++p) {
    if (*p >= first && *p <= last) Lowest(*p, held, &found);
  }
  if (first <= 1) Lowest(first, held, &found);  // :: and ::1
  const Ip6 kLinkLocal = Ip6{0xFE80} << 112, kLinkLocalLast = kLinkLocal | ~Ip6Mask(10);
  if (first <= kLinkLocalLast && last >= kLinkLocal) {
    Lowest(first > kLinkLocal ? first : kLinkLocal, held, &found);
  }
  int i = LeftmostIp6(&g_whitelisted6, first);
  if (i < g_whitelisted6.n && g_whitelisted6.p[i] <= last) {
    Lowest(g_whitelisted6.p[i], held, &found);
  }
  const Ip6 kMapped = Ip6Mapped(0), kMappedLast = Ip6Mapped(0xFFFFFFFF);
  if (first <= kMappedLast && last >= kMapped) {
    uint32_t held4;
    if (Ipv4Guarded(static_cast<uint32_t>(first > kMapped ? first : kMapped),
                    static_cast<uint32_t>(last < kMappedLast ? last : kMappedLast), &held4)) {
      Lowest(Ip6Mapped(held4), held, &found);
    }
  }
  return found;
}

// Whether A (an address or a network) holds an address that is never
// banned; *HELD names the lowest.
bool Guarded(IpAddr a, IpAddr* held) {
  if (a.family == AF_INET6) {
    *held = Ipv6Addr(0);
    return Ipv6Guarded(a.ip6, a.ip6 | ~Ip6Mask(a.len), &held->ip6);
  }
  *held = Ipv4Addr(0);
  return Ipv4Guarded(a.ip, a.ip | ~Ipv4Mask(a.len), &held->ip);
}

// Adds IP to the loop's own record of bans; true when it was new there:
// not recorded, and inside no network that is.
bool Remember(IpAddr ip) {
  if (InBlockedNet(ip)) return false;
  if (IsNetwork(ip)) return InsertBlockedNet(ip);
  if (ip.family == AF_INET6) return InsertIp6(&g_blocked6, ip.ip6);
  return InsertInt(&g_blocked, static_cast<int>(ip.ip));
}

// The signal mask the loop was started with. The loop's steps run with
// every signal blocked; the signals come in only where it receives and
// where it waits, between two turns: no request is half decided then and
// no line is kept, so a termination signal takes effect once the decisions
// of a turn, their bans' starts and their lines are done, and a handler's
// line never comes between a turn's lines. The handlers themselves only
// set flags, but for the termination handler's line and the log's reopen.
sigset_t g_open_mask;

// What a back-end has gathered goes out before the loop writes a line of
// its own or waits, so that every line comes in the order of the requests.
// Called with every signal blocked; errno is left as it was.
void FlushGathered() {
  if (!g_backend->Flush) return;
  SavedErrno keep;
  g_backend->Flush();
}

// The lines of a turn's requests are written together when the back-end
// gathers them into batches. A back-end that starts a tool per ban writes
// each at once: the tool writes to the same log, after the line of its ban.
void BeginLines() {
  if (g_backend->Flush) LogBegin();
}

void EndLines() {
  if (g_backend->Flush) LogEnd();
}

// One request from g_sender. In the loop every signal is blocked (see
// g_open_mask).
void Decide(IpAddr ip, bool from_fleet = false, uint32_t fleet_secs = 0) {
  // An address the host gained before this request arrived is its own.
  // The refresh may log, after the lines of the requests before.
  if (g_hostips_changed) {
    FlushGathered();
    RefreshHostIps();
  }
  BanRequest r = {ip, g_sender, from_fleet, fleet_secs};
  IpAddr held;
  if (Guarded(ip, &held)) {
    CountRefusal(held);
    FlushGathered();
    if (IsNetwork(ip)) {
      // Two texts in one line: the network's is in a buffer of its own.
      const char* net = FormatIpAddr(ip);
      LOG("won't block %s: holds %s%s\n", net, FormatIpAddr(held), SenderText(g_sender));
    } else {
      LOG("won't block %s%s\n", FormatIpAddr(ip), SenderText(g_sender));
    }
  } else if (g_backend->keeps_record || Remember(ip)) {
    g_backend->Ban(r);
  } else {
    FlushGathered();
    ReportBanPresent(r);
  }
}

// Takes the outcomes the back-end has ready; errno is left as it was, for
// the loop's error lines.
void CollectOutcomes() {
  SavedErrno keep;
  g_backend->Collect();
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
  FlushGathered();
  for (nfds_t i = 1; i < n; ++i) {
    if (!pfd[i].revents) continue;
    if (pfd[i].fd == g_hostips_fd) {
      RefreshHostIps();
    } else {
      CollectOutcomes();
    }
  }
}

// Waits until a datagram is queued, a signal arrives, the back-end has
// outcomes or the host's addresses changed. The signals, blocked during the
// checks, come in as ppoll swaps the loop's starting mask in atomically, so
// a signal that lands just before the wait ends it at once instead of after
// the next datagram. errno ends as a blocking read would leave it: 0 after
// an interruption by a termination signal, else unchanged.
void WaitForDatagram(int fd, int saved_errno) {
  if (!g_shutdown && !g_backend->Pending()) {
    struct pollfd pfd[4] = {{fd, POLLIN, 0}};
    nfds_t n = OtherFds(pfd);
    // With a metrics file the wait ends when its next write is due.
    int wait_ms = MetricsWaitMillis();
    struct timespec limit = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
    int rc = ppoll(pfd, n, wait_ms < 0 ? nullptr : &limit, &g_open_mask);
    // A child's end is no interruption a blocking read would have seen.
    if (rc == -1 && g_shutdown) saved_errno = 0;
    if (rc > 0) ServeOtherFds(pfd, n);
  }
  errno = saved_errno;
}

// Takes what is queued with the signals let in: their handlers run here,
// between two turns. A change of the host's addresses made before a
// datagram was sent has had its SIGIO handled by the time the datagram is
// decided, as the receive returns.
int Receive(int fd, ReceivedDatagrams* got) {
  sigset_t held;
  sigprocmask(SIG_SETMASK, &g_open_mask, &held);
  int n = ReceiveDatagrams(fd, got);
  sigprocmask(SIG_SETMASK, &held, nullptr);
  return n;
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
  struct pollfd pfd[4] = {{fd, POLLIN, 0}};
  nfds_t n = OtherFds(pfd);
  int wait_ms = g_backend->Pending() ? 0 : static_cast<int>(left < kQuietMs ? left : kQuietMs);
  int saved_errno = errno;
  // The signals come in while it waits, as in WaitForDatagram.
  struct timespec wait = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
  int rc = ppoll(pfd, n, &wait, &g_open_mask);
  errno = saved_errno;
  if (rc == 0) return wait_ms == 0;
  if (rc > 0) ServeOtherFds(pfd, n);
  return true;
}

}  // namespace

namespace {

// The kernel sees a peer with an IPv4-mapped address as the IPv4 peer, so
// an IPv6 rule or set element for it would never match: a mapped address,
// or a network inside ::ffff:0:0/96, that may be banned is the request for
// its IPv4 address or network, with that request's decision and lines. One
// that may not keeps its IPv6 refusal.
IpAddr Unmapped(IpAddr a) {
  if (a.family != AF_INET6 || a.len < 96 || !IsIp6Mapped(a.ip6)) return a;
  IpAddr held;
  if (Guarded(a, &held)) return a;
  return Ipv4Net(static_cast<uint32_t>(a.ip6), a.len - 96);
}

// With -N an IPv6 ban covers its network of that length, unless that
// network holds an address that is never banned: then the request stays
// as narrow as it came, so that a peer who shares the host's network can
// still be banned.
IpAddr Widened(IpAddr a) {
  if (a.family != AF_INET6 || g_ipv6_net_len == 0 || g_ipv6_net_len >= a.len) return a;
  IpAddr wide = Ipv6Net(a.ip6, g_ipv6_net_len), held;
  return Guarded(wide, &held) ? a : wide;
}

// The network D names, the bits below its prefix cleared; false, with an
// error line, for a prefix longer than the address.
bool NetOf(const Datagram& d, IpAddr* out) {
  int width = static_cast<int>(d.addr_len * 8);
  if (!DatagramPrefixFits(d)) {
    // The lines of the bans gathered before use the text buffers too.
    FlushGathered();
    const char* text = d.addr_len == 16 ? FormatIp6(Ip6FromBytes(d.addr)) : FormatIp(d.ipv4);
    LOG("error: %s/%d is no network: an IPv%d prefix is at most %d bits long%s\n", text,
        static_cast<int>(d.prefix_len), d.addr_len == 16 ? 6 : 4, width, SenderText(g_sender));
    return false;
  }
  int len = static_cast<int>(d.prefix_len);
  *out = d.addr_len == 16 ? Ipv6Net(Ip6FromBytes(d.addr), len) : Ipv4Net(d.ipv4, len);
  return true;
}

}  // namespace

void HandleRequest(uint32_t ip) {
  if (ip) Decide(Ipv4Addr(ip));
}

void HandleRequest6(Ip6 ip) {
  Decide(Widened(Unmapped(Ipv6Addr(ip))));
}

void HandleNetRequest(const Datagram& d) {
  IpAddr net;
  if (d.has_secs || !NetOf(d, &net)) return;
  Decide(Widened(Unmapped(net)));
}

void HandleFleetRequest(const Datagram& d) {
  if (!d.has_secs) return;
  IpAddr ip;
  if (!NetOf(d, &ip)) return;
  if (ip.family == AF_INET && ip.len == 32 && ip.ip == 0) return;
  Decide(Widened(Unmapped(ip)), true, d.secs);
}

namespace {

// Decides about one datagram of LEN bytes (its whole length) at DATA, from
// FROM.
void HandleDatagram(const unsigned char* data, size_t len, const Sender& from) {
  g_sender = from;
  Datagram d = DecodeDatagram(data, len);
  ++g_metrics.run;
  if (d.kind == DatagramKind::kIpv4) {
    HandleRequest(d.ipv4);
  } else if (d.kind == DatagramKind::kIpv6) {
    HandleRequest6(Ip6FromBytes(d.addr));
  } else if (d.kind == DatagramKind::kIpv4Net || d.kind == DatagramKind::kIpv6Net) {
    HandleNetRequest(d);
  } else if (d.has_secs) {
    HandleFleetRequest(d);
  } else if (len == 0) {
    FlushGathered();
    LOG("error: impossible eof%s\n", SenderText(g_sender));
    // The bans decided so far, some perhaps still queued, get their
    // outcome line before the end, as at a stop.
    g_backend->Finish(kFinishMillis);
    EndLines();
    _exit(kExitEmptyDatagram);
  } else {
    FlushGathered();
    LOG("error: read unexpected size of %ld: %s\n", static_cast<long>(len), strerror(errno));
  }
}

}  // namespace

int ReceiveRequests(int fd) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &g_open_mask);
  static ReceivedDatagrams got;
  // The signal that ends the loop is read once: one that comes later, while
  // the daemon stops, changes nothing about what it removes.
  int sig = 0;
  unsigned unchecked = 0;  // requests since the other descriptors were looked at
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
    if (unchecked >= kOtherFdTurns) {
      unchecked = 0;
      CheckOtherFds();
      WriteMetricsIfDue(static_cast<uint64_t>(g_blocked.n), static_cast<uint64_t>(g_blocked6.n));
    }
    // A read that does not block, and a wait only when nothing is queued:
    // each datagram is taken exactly as a blocking read takes it, with its
    // whole length and its sender.
    int saved_errno = errno;
    int n = Receive(fd, &got);
    if (n > 0) {
      BeginLines();
      for (int i = 0; i < n; ++i) HandleDatagram(got.data[i], got.len[i], got.from[i]);
      unchecked += static_cast<unsigned>(n);
      // The queue ran empty: what was gathered goes now.
      if (n < static_cast<int>(kReceiveBatch)) FlushGathered();
      EndLines();
      // A sender on a connected socket that keeps the queue from ever
      // running empty (one faster than this loop's reads) must not stretch
      // the drain past its end either.
      if (draining && MonotonicMs() >= drain_end) {
        shutdown(fd, SHUT_RD);
        draining = false;
      }
    } else if (n == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      FlushGathered();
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
    } else if (n == -1 && errno == EINTR) {
      errno = 0;
    } else {
      FlushGathered();
      LOG("error: read failed: %s\n", strerror(errno));
    }
  }
  sigprocmask(SIG_SETMASK, &g_open_mask, nullptr);
  errno = 0;
  return sig;
}
