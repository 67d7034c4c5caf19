// The files change every few seconds (each program rewrites its own every
// 5), the screen every second: rates are taken between the last two
// different writes of a file, by the time each write names, so they hold
// still between writes rather than jumping to zero.
//
// On a terminal the view takes the alternate screen and turns off echo and
// line editing, so that a single key ends it; q, Ctrl-C or a termination
// signal give the terminal back as it was (settings, screen, cursor).
#include "client/top.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "client/set_commands.h"
#include "nft/nft_socket.h"

namespace {

volatile sig_atomic_t g_top_stop;

void OnStop(int) {
  g_top_stop = 1;
}

// The sets are read this often (as the daemon writes its figures): a dump
// of many bans costs the kernel time, more than a screen a second is worth.
constexpr double kDropsEverySeconds = 5;
constexpr size_t kDropsShown = 5;

// The readings of the sets, for the most dropped bans.
struct DropsSampler {
  NftSocket nft;
  std::vector<NftElement> prev, now;
  struct timespec prev_at = {}, now_at = {};
  bool have_now = false, have_prev = false;
  std::string why;
};

double Seconds(const struct timespec& t) { return t.tv_sec + t.tv_nsec / 1e9; }

// Reads the sets when the last reading is old enough (or there is none).
void SampleDrops(DropsSampler* d) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  if (d->have_now && Seconds(t) - Seconds(d->now_at) < kDropsEverySeconds) return;
  std::vector<NftElement> els;
  if (!ReadBansQuietly(&d->nft, &els, &d->why)) {
    d->have_now = d->have_prev = false;
    return;
  }
  d->why.clear();
  if (d->have_now) {
    d->prev.swap(d->now);
    d->prev_at = d->now_at;
    d->have_prev = true;
  }
  d->now.swap(els);
  d->now_at = t;
  d->have_now = true;
}

// What the screen shows of the readings: the last interval's drops, or
// with one reading alone (SINCE_BANNED), each ban's drops since it began.
DropsView ViewDrops(const DropsSampler& d, bool since_banned) {
  DropsView v;
  if (!d.have_now) {
    v.why = d.why.empty() ? "-" : d.why;
    return v;
  }
  bool any_counted = false;
  for (const NftElement& e : d.now) any_counted = any_counted || e.counted;
  if (!d.now.empty() && !any_counted) {
    v.why = "the sets count no drops (an older dropmoatd made them: see dropmoat(1))";
    return v;
  }
  if (since_banned) {
    v.title = "since banned";
    v.rows = MostDropped({}, d.now, kDropsShown);
    return v;
  }
  if (!d.have_prev) {
    v.why = "counting, the first interval ends within 5 s";
    return v;
  }
  char title[64];
  snprintf(title, sizeof title, "last %.1f s", Seconds(d.now_at) - Seconds(d.prev_at));
  v.title = title;
  v.rows = MostDropped(d.prev, d.now, kDropsShown);
  return v;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double Get(const Series& s, const std::string& name, double dflt = 0) {
  auto it = s.find(name);
  return it == s.end() ? dflt : it->second;
}

bool Has(const Series& s, const std::string& name) {
  return s.count(name) != 0;
}

// What NAME grew by per second between PREV and NOW, by their own times;
// negative when it cannot be said.
double Rate(const Series& now, const Series& prev, const char* time_name, const std::string& name) {
  double dt = Get(now, time_name) - Get(prev, time_name);
  if (prev.empty() || dt <= 0 || !Has(now, name)) return -1;
  double d = Get(now, name) - Get(prev, name);
  return d < 0 ? -1 : d / dt;
}

std::string Num(double v, int decimals = 0) {
  if (v < 0) return "-";
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

void Row(std::string* s, const char* label, const std::string& value) {
  char buf[256];
  snprintf(buf, sizeof buf, "  %-32s %s\n", label, value.c_str());
  *s += buf;
}

// Reads FILE into *NOW; when its write time moved, the old becomes *PREV.
void Sample(const std::string& file, const char* time_name, Series* now, Series* prev) {
  Series s = ReadSeries(ReadFile(file));
  if (s.empty()) {
    *now = s;
    return;
  }
  if (!now->empty() && Get(s, time_name) != Get(*now, time_name)) *prev = *now;
  *now = s;
}

struct Terminal {
  bool on = false;
  struct termios saved;
};

bool EnterScreen(Terminal* t) {
  if (tcgetattr(0, &t->saved) != 0) return false;
  struct termios raw = t->saved;
  // Keys one at a time and unseen; ISIG stays, so Ctrl-C is a SIGINT.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(0, TCSAFLUSH, &raw) != 0) return false;
  t->on = true;
  fputs("\033[?1049h\033[?25l", stdout);
  fflush(stdout);
  return true;
}

void LeaveScreen(Terminal* t) {
  if (!t->on) return;
  fputs("\033[?25h\033[?1049l", stdout);
  fflush(stdout);
  tcsetattr(0, TCSAFLUSH, &t->saved);
  t->on = false;
}

[[noreturn]] void TopUsage() {
  fputs("Usage: dropmoat top [-m FILE] [-M FILE] [-n COUNT]\n"
        "  -m FILE   dropmoatd's metrics file (default:\n"
        "            /var/lib/prometheus/node-exporter/dropmoatd.prom)\n"
        "  -M FILE   dropmoat-share's (default:\n"
        "            /var/lib/prometheus/node-exporter/dropmoat-share.prom)\n"
        "  -n COUNT  end after COUNT screens (default: until q or Ctrl-C)\n",
        stderr);
  exit(64);
}

}  // namespace

Series ReadSeries(const std::string& text) {
  Series s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.rfind(' ');
    if (sp == std::string::npos || sp == 0) continue;
    char* end = nullptr;
    double v = strtod(line.c_str() + sp + 1, &end);
    if (end == line.c_str() + sp + 1) continue;
    s[line.substr(0, sp)] = v;
  }
  return s;
}

std::vector<TopDrop> MostDropped(const std::vector<NftElement>& prev,
                                 const std::vector<NftElement>& now, size_t count) {
  std::map<std::string, const NftElement*> before;
  for (const NftElement& e : prev) {
    if (e.counted) before[BanText(e.addr)] = &e;
  }
  std::vector<TopDrop> out;
  for (const NftElement& e : now) {
    if (!e.counted) continue;
    TopDrop d{BanText(e.addr), e.packets, e.bytes};
    auto it = before.find(d.addr);
    if (it != before.end() && it->second->packets <= e.packets && it->second->bytes <= e.bytes) {
      d.packets -= it->second->packets;
      d.bytes -= it->second->bytes;
    }
    if (d.packets > 0) out.push_back(d);
  }
  std::sort(out.begin(), out.end(), [](const TopDrop& x, const TopDrop& y) {
    if (x.packets != y.packets) return x.packets > y.packets;
    if (x.bytes != y.bytes) return x.bytes > y.bytes;
    return x.addr < y.addr;
  });
  if (out.size() > count) out.resize(count);
  return out;
}

std::string TopScreen(const Series& now, const Series& prev, const Series& share_now,
                      const Series& share_prev, const DropsView& drops) {
  const char* t = "dropmoat_metrics_time_seconds";
  std::string s;
  if (now.empty()) {
    s += "dropmoatd: no metrics file (start it with -m FILE, or name the file with -m)\n";
  } else {
    double up = Get(now, t) - Get(now, "dropmoat_start_time_seconds");
    s += "dropmoatd: up " + Num(up) + " s";
    for (const auto& [name, v] : now) {
      if (name.rfind("dropmoat_build_info{", 0) == 0) s += ", " + name.substr(20, name.size() - 21);
    }
    s += "\n";
    Row(&s, "bans/s", Num(Rate(now, prev, t, "dropmoat_decisions_total{outcome=\"blocked\"}"), 1));
    double refused = 0;
    bool any = !prev.empty();
    for (const char* r : {"own_address", "whitelisted", "reserved"}) {
      double x = Rate(now, prev, t, std::string("dropmoat_refusals_total{reason=\"") + r + "\"}");
      if (x < 0) any = false;
      refused += x;
    }
    Row(&s, "refusals/s", any ? Num(refused, 1) : "-");
    Row(&s, "already blocked/s",
        Num(Rate(now, prev, t, "dropmoat_decisions_total{outcome=\"already_blocked\"}"), 1));
    Row(&s, "failed bans/s", Num(Rate(now, prev, t, "dropmoat_decisions_total{outcome=\"failed\"}"), 1));
    std::string v4 = "dropmoat_bans{family=\"ipv4\"}", v6 = "dropmoat_bans{family=\"ipv6\"}";
    Row(&s, "bans in force (IPv4 + IPv6)",
        Has(now, v4) ? Num(Get(now, v4) + Get(now, v6)) + " (" + Num(Get(now, v4)) + " + " +
                           Num(Get(now, v6)) + ")"
                     : "-");
    Row(&s, "bans made, failed (total)",
        Num(Get(now, "dropmoat_decisions_total{outcome=\"blocked\"}")) + ", " +
            Num(Get(now, "dropmoat_decisions_total{outcome=\"failed\"}")));
    Row(&s, "back-end errors (total)", Num(Get(now, "dropmoat_backend_errors_total")));
    Row(&s, "tools running, queued", Num(Get(now, "dropmoat_tools_running")) + ", " +
                                         Num(Get(now, "dropmoat_tools_queued")));
    Row(&s, "requests in a row (queue limit)",
        Num(Get(now, "dropmoat_request_run_max")) + " (" +
            Num(Get(now, "dropmoat_request_queue_limit", -1)) + ")");
    Row(&s, "log lines lost, copies lost", Num(Get(now, "dropmoat_log_lines_lost_total")) + ", " +
                                               Num(Get(now, "dropmoat_ban_copies_lost_total")));
  }
  if (drops.title.empty()) {
    s += "most dropped: " + (drops.why.empty() ? std::string("-") : drops.why) + "\n";
  } else {
    s += "most dropped (" + drops.title + "):\n";
    if (drops.rows.empty()) s += "  (none dropped)\n";
    for (const TopDrop& d : drops.rows) {
      char buf[256];
      snprintf(buf, sizeof buf, "  %-40s %llu packets, %llu bytes\n", d.addr.c_str(),
               static_cast<unsigned long long>(d.packets),
               static_cast<unsigned long long>(d.bytes));
      s += buf;
    }
  }
  const char* st = "dropmoat_share_metrics_time_seconds";
  if (share_now.empty()) {
    s += "dropmoat-share: no metrics file\n";
  } else {
    s += "dropmoat-share:\n";
    const char* newest = "dropmoat_share_newest_entry_timestamp_seconds";
    Row(&s, "fleet lag (s)", Has(share_now, newest) ? Num(Get(share_now, st) - Get(share_now, newest), 1)
                                                   : "- (no entry read yet)");
    Row(&s, "published/s", Num(Rate(share_now, share_prev, st, "dropmoat_share_bans_published_total"), 1));
    Row(&s, "received/s", Num(Rate(share_now, share_prev, st, "dropmoat_share_bans_received_total"), 1));
    Row(&s, "queues: publish, delivery", Num(Get(share_now, "dropmoat_share_publish_queue")) + ", " +
                                             Num(Get(share_now, "dropmoat_share_delivery_queue")));
    Row(&s, "reconnects (total)", Num(Get(share_now, "dropmoat_share_reconnects_total")));
  }
  return s;
}

int Top(int argc, char* const* argv) {
  std::string daemon_file = kTopDaemonFile, share_file = kTopShareFile;
  long count = -1;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "-m" || a == "-M" || a == "-n") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "-m") daemon_file = v;
      if (a == "-M") share_file = v;
      if (a == "-n") {
        char* end = nullptr;
        count = strtol(v.c_str(), &end, 10);
        if (*end || count <= 0) TopUsage();
      }
    } else {
      TopUsage();
    }
  }
  Series now, prev, snow, sprev;
  Sample(daemon_file, "dropmoat_metrics_time_seconds", &now, &prev);
  Sample(share_file, "dropmoat_share_metrics_time_seconds", &snow, &sprev);
  DropsSampler drops;
  SampleDrops(&drops);
  if (!isatty(1) || !isatty(0)) {
    fputs(TopScreen(now, prev, snow, sprev, ViewDrops(drops, true)).c_str(), stdout);
    return 0;
  }
  struct sigaction sa = {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  Terminal term;
  if (!EnterScreen(&term)) {
    perror("dropmoat: top: the terminal");
    return 1;
  }
  for (long shown = 0; !g_top_stop && (count < 0 || shown < count); ++shown) {
    if (shown > 0) {
      Sample(daemon_file, "dropmoat_metrics_time_seconds", &now, &prev);
      Sample(share_file, "dropmoat_share_metrics_time_seconds", &snow, &sprev);
      SampleDrops(&drops);
    }
    std::string screen = "\033[H\033[2J" +
                         TopScreen(now, prev, snow, sprev, ViewDrops(drops, false)) +
                         "\n  q: quit\n";
    // Line feeds alone do not return the carriage once the terminal's
    // output processing is left as it was; the text carries its own.
    std::string out;
    for (char c : screen) {
      if (c == '\n') out += '\r';
      out += c;
    }
    fputs(out.c_str(), stdout);
    fflush(stdout);
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 1000) > 0) {
      char c;
      if (read(0, &c, 1) == 1 && (c == 'q' || c == 'Q')) break;
    }
  }
  LeaveScreen(&term);
  return 0;
}
