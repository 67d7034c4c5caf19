// The metrics file. The text is put together in memory from the counters
// and from what the other modules know (tools, copies, the log), then
// written to PATH.tmp and renamed over PATH: a reader sees the old file or
// the new one, never a part. With the set back-end the bans in force are
// the kernel's count (a dump of each set now and then, by a child process
// on a socket of its own, see StartCount) with the adds and lifts since;
// with a tool back-end they are the daemon's own record of bans started
// and not failed.
#include "daemon/metrics.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/backend.h"
#include "daemon/host_ips.h"
#include "daemon/host_ips6.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "dropmoat/version.h"
#include "nft/nft_answer.h"
#include "nft/nft_messages.h"
#include "nft/nft_socket.h"

Metrics g_metrics;
const char* g_metricsname;

namespace {

int64_t g_next_ms;     // when the next write is due (monotonic)
double g_start_secs;   // the daemon's start, in seconds since the epoch
int g_write_errno;     // the last failed write's errno, 0 after one that worked
long g_queue_limit = -1;  // the ban socket's queue limit, -1 when unknown
NftSocket g_count_nft;    // the set back-end's count, opened on first use
bool g_count_open;

int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void NoComplaint(const char*, uint32_t) {}

// The bans in the sets, from the kernel: each address, and each network
// (an interval's start; its end is no ban of its own). False when it
// cannot say.
bool CountSetElements(uint64_t* v4, uint64_t* v6) {
  if (!g_count_open) {
    if (!NftOpen(&g_count_nft)) return false;
    g_count_open = true;
  }
  *v4 = *v6 = 0;
  const char* sets[4] = {kNftSet4, kNftNets4, kNftSet6, kNftNets6};
  for (int i = 0; i < 4; ++i) {
    std::vector<NftElement> els;
    uint32_t seq = NftTakeSeqs(&g_count_nft, 1);
    g_count_nft.out.Clear();
    WriteDumpElements(&g_count_nft.out, seq, sets[i]);
    int rc = NftDumpElements(&g_count_nft, seq, 1000, &els, NoComplaint);
    // A table made before there were network sets has none.
    if (rc == ENOENT && (sets[i] == kNftNets4 || sets[i] == kNftNets6)) continue;
    if (rc != 0) return false;
    for (const NftElement& e : els) *(i < 2 ? v4 : v6) += !e.interval_end;
  }
  return true;
}

struct Text {
  std::string s;
  void Head(const char* name, const char* type, const char* help) {
    s += "# HELP ";
    s += name;
    s += ' ';
    s += help;
    s += "\n# TYPE ";
    s += name;
    s += ' ';
    s += type;
    s += '\n';
  }
  void Value(const char* name, const char* labels, double v) {
    char num[64];
    snprintf(num, sizeof num, "%.17g", v);
    s += name;
    s += labels;
    s += ' ';
    s += num;
    s += '\n';
  }
  void One(const char* name, const char* type, const char* help, double v) {
    Head(name, type, help);
    Value(name, "", v);
  }
};

bool WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t rc = write(fd, s.data() + done, s.size() - done);
    if (rc == -1 && errno == EINTR) continue;
    if (rc <= 0) return false;
    done += static_cast<size_t>(rc);
  }
  return true;
}

}  // namespace

void CountRefusal(IpAddr ip) {
  bool own = ip.family == AF_INET6 ? IsMyIp6(ip.ip6) : IsMyIp(ip.ip);
  bool white = ip.family == AF_INET6
                   ? ContainsIp6(&g_whitelisted6, ip.ip6) ||
                         (IsIp6Mapped(ip.ip6) &&
                          ContainsInt(&g_whitelisted, static_cast<int>(static_cast<uint32_t>(ip.ip6))))
                   : ContainsInt(&g_whitelisted, static_cast<int>(ip.ip)) ||
                         (g_whitelisted6.n && ContainsIp6(&g_whitelisted6, Ip6Mapped(ip.ip)));
  if (own) {
    ++g_metrics.refused_own;
  } else if (white) {
    ++g_metrics.refused_whitelisted;
  } else {
    ++g_metrics.refused_reserved;
  }
}

std::string MetricsText(uint64_t own4, uint64_t own6) {
  Text t;
  t.Head("dropmoat_decisions_total", "counter",
         "Ban requests decided, by outcome: blocked (the ban was started), already_blocked, "
         "failed (a ban that did not come about; with a tool back-end it was counted as "
         "blocked first).");
  t.Value("dropmoat_decisions_total", "{outcome=\"blocked\"}", static_cast<double>(g_metrics.blocked));
  t.Value("dropmoat_decisions_total", "{outcome=\"already_blocked\"}",
          static_cast<double>(g_metrics.already_blocked));
  t.Value("dropmoat_decisions_total", "{outcome=\"failed\"}", static_cast<double>(g_metrics.failed));
  t.Head("dropmoat_refusals_total", "counter",
         "Ban requests refused, by reason: own_address (the host's), whitelisted (-W), reserved "
         "(0.0.0.0/8, 127.0.0.0/8, ::, ::1, fe80::/10).");
  t.Value("dropmoat_refusals_total", "{reason=\"own_address\"}", static_cast<double>(g_metrics.refused_own));
  t.Value("dropmoat_refusals_total", "{reason=\"whitelisted\"}",
          static_cast<double>(g_metrics.refused_whitelisted));
  t.Value("dropmoat_refusals_total", "{reason=\"reserved\"}", static_cast<double>(g_metrics.refused_reserved));
  uint64_t v4 = 0, v6 = 0;
  bool known = true;
  if (g_backend == &g_nftset_backend) {
    known = BansInForce(&v4, &v6);
  } else {
    v4 = own4;
    v6 = own6;
  }
  if (known) {
    t.Head("dropmoat_bans", "gauge",
           "Bans in force, by address family: with nftset the kernel's count of the sets' "
           "elements (taken every minute, with the adds and lifts since), else the bans this "
           "daemon started and that did not fail.");
    t.Value("dropmoat_bans", "{family=\"ipv4\"}", static_cast<double>(v4));
    t.Value("dropmoat_bans", "{family=\"ipv6\"}", static_cast<double>(v6));
  }
  t.One("dropmoat_backend_errors_total", "counter",
        "Errors of the firewall back-end itself (netlink, its table), besides failed bans.",
        static_cast<double>(g_metrics.backend_errors));
  t.One("dropmoat_bans_lifted_total", "counter",
        "Bans another program lifted (nftset: dropmoat unban, nft delete element).",
        static_cast<double>(g_metrics.lifted));
  t.One("dropmoat_table_repairs_total", "counter",
        "Times the set back-end put back what another program took from its table.",
        static_cast<double>(g_metrics.repairs));
  t.One("dropmoat_tools_running", "gauge", "Firewall tools (iptables, pfctl) running now.",
        static_cast<double>(g_metrics.tools_running));
  t.One("dropmoat_tools_queued", "gauge", "Bans waiting for a firewall tool to be free.",
        static_cast<double>(g_metrics.tools_queued));
  t.One("dropmoat_request_run_max", "gauge",
        "Most requests read one after another without the ban socket running dry, since the "
        "last write of this file: a run that grows from write to write means requests come "
        "faster than they are decided.",
        static_cast<double>(g_metrics.run_max > g_metrics.run ? g_metrics.run_max : g_metrics.run));
  if (g_queue_limit >= 0) {
    t.One("dropmoat_request_queue_limit", "gauge",
          "Datagrams the ban socket's queue holds at most (net.unix.max_dgram_qlen).",
          static_cast<double>(g_queue_limit));
  }
  t.One("dropmoat_log_lines_lost_total", "counter", "Log lines that could not be written.",
        static_cast<double>(g_lostlines_total.load(std::memory_order_relaxed)));
  t.One("dropmoat_ban_copies_lost_total", "counter",
        "Copies of new bans for the fleet (-F) that could not be sent.",
        static_cast<double>(g_metrics.copies_lost));
  t.Head("dropmoat_build_info", "gauge", "The daemon's version and back-end; always 1.");
  std::string labels = std::string("{backend=\"") + (g_backend ? g_backend->name : "") +
                       "\",version=\"" + DROPMOAT_VERSION + "\"}";
  t.Value("dropmoat_build_info", labels.c_str(), 1);
  t.One("dropmoat_start_time_seconds", "gauge", "When the daemon started, in seconds since the epoch.",
        g_start_secs);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  t.One("dropmoat_metrics_time_seconds", "gauge",
        "When this file was written, in seconds since the epoch.",
        static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
  return t.s;
}

void SetUpMetrics() {
  if (!g_metricsname) return;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  g_start_secs = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  int fd = open("/proc/sys/net/unix/max_dgram_qlen", O_RDONLY | O_CLOEXEC);
  if (fd != -1) {
    char buf[32] = "";
    ssize_t n = read(fd, buf, sizeof buf - 1);
    if (n > 0) g_queue_limit = strtol(buf, nullptr, 10);
    close(fd);
  }
  errno = 0;
  g_next_ms = NowMs();
}

namespace {

// Writes TEXT to PATH.tmp and renames it over PATH: 0, or the errno.
int WriteFile(const std::string& text) {
  std::string tmp = std::string(g_metricsname) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd == -1) return errno;
  int err = 0;
  if (!WriteAll(fd, text)) err = errno ? errno : EIO;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmp.c_str(), g_metricsname) != 0) err = errno;
  if (err) unlink(tmp.c_str());
  return err;
}

// One line per new trouble, not one every few seconds.
void NoteOutcome(int err) {
  if (err && err != g_write_errno) {
    LOG("error: writing metrics file %s failed: %s\n", g_metricsname, strerror(err));
  }
  g_write_errno = err;
}

// The set back-end's count is a dump of every element, which the kernel
// takes its time over (some 0.4 s for 100,000 elements): a child takes it
// and hands the two counts back through a pipe while the loop goes on, at
// start, every kCountMillis and at stop. Between counts the bans in force
// are the last count plus the adds made and less the bans lifted since
// the child was forked; what expired meanwhile (-T, the fleet's bans) is
// taken off at the next count.
constexpr int64_t kCountMillis = 60000;
pid_t g_counter = -1;
int g_count_fd = -1;
int64_t g_next_count_ms;
struct Count {
  bool known = false;
  uint64_t v4 = 0, v6 = 0;  // the kernel's
  Metrics at;               // the counters when the child was forked
};
Count g_count, g_counting;

void TakeCount(int status) {
  uint64_t got[2];
  bool whole = read(g_count_fd, got, sizeof got) == static_cast<ssize_t>(sizeof got);
  close(g_count_fd);
  g_count_fd = -1;
  if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return;
  g_counting.known = true;
  g_counting.v4 = got[0];
  g_counting.v6 = got[1];
  g_count = g_counting;
}

// Reaps the counting child once it has ended, waiting up to WAIT_MS;
// true when none is left.
bool ReapCounter(int wait_ms) {
  for (int waited = 0; g_counter != -1; waited += 10) {
    int status;
    pid_t rc = waitpid(g_counter, &status, WNOHANG);
    if (rc == g_counter || (rc == -1 && errno != EINTR)) {
      g_counter = -1;
      if (rc > 0) TakeCount(status);
      if (g_count_fd != -1) close(g_count_fd);
      g_count_fd = -1;
      return true;
    }
    if (waited >= wait_ms) return false;
    struct timespec tick = {0, 10 * 1000000L};
    nanosleep(&tick, nullptr);
  }
  return true;
}

void StartCount() {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  g_counting.at = g_metrics;
  pid_t pid = fork();
  if (pid == 0) {
    // The daemon's handlers are not the child's business.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    uint64_t got[2];
    bool ok = CountSetElements(&got[0], &got[1]) && write(p[1], got, sizeof got) == sizeof got;
    _exit(ok ? 0 : 1);
  }
  close(p[1]);
  if (pid == -1) {
    close(p[0]);
    return;
  }
  g_counter = pid;
  g_count_fd = p[0];
}

uint64_t Estimate(uint64_t counted, uint64_t added, uint64_t added_at, uint64_t lifted,
                  uint64_t lifted_at) {
  uint64_t up = counted + (added - added_at);
  uint64_t down = lifted - lifted_at;
  return up > down ? up - down : 0;
}

}  // namespace

bool BansInForce(uint64_t* v4, uint64_t* v6) {
  if (!g_count.known) return false;
  const Metrics& at = g_count.at;
  *v4 = Estimate(g_count.v4, g_metrics.added4, at.added4, g_metrics.lifted4, at.lifted4);
  *v6 = Estimate(g_count.v6, g_metrics.added6, at.added6, g_metrics.lifted6, at.lifted6);
  return true;
}

void WriteMetrics(uint64_t own4, uint64_t own6, int wait_ms) {
  if (!g_metricsname) return;
  SavedErrno keep;
  int64_t now = NowMs();
  g_next_ms = now + kMetricsMillis;
  if (g_backend == &g_nftset_backend) {
    // At stop (WAIT_MS) a fresh count, waited for; else one now and then.
    bool done = ReapCounter(wait_ms);
    if (done && (wait_ms > 0 || now >= g_next_count_ms)) {
      StartCount();
      g_next_count_ms = now + kCountMillis;
      ReapCounter(wait_ms);
    }
  }
  std::string text = MetricsText(own4, own6);
  g_metrics.run_max = 0;
  NoteOutcome(WriteFile(text));
}

void WriteMetricsIfDue(uint64_t own4, uint64_t own6) {
  if (!g_metricsname) return;
  if (NowMs() < g_next_ms) return;
  WriteMetrics(own4, own6, 0);
}

int MetricsWaitMillis() {
  if (!g_metricsname) return -1;
  int64_t left = g_next_ms - NowMs();
  return left < 0 ? 0 : static_cast<int>(left);
}
