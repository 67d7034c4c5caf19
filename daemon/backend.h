// Ban back-ends: how a decision to ban becomes part of the host's packet
// filter. The receive loop knows only the table of calls below; each
// back-end (a tool run per ban, a set written in-process, ...) is one file
// that fills it in, and FindFirewall picks one at start-up.
//
// A ban's outcome may be known at once or only later (a child that ends, an
// answer read from a socket): the back-end reports it through the Report*
// calls of the loop (ban_loop.h), from Ban or from a later Collect, always
// on the main flow with every signal blocked.
#ifndef DROPMOAT_DAEMON_BACKEND_H_
#define DROPMOAT_DAEMON_BACKEND_H_

#include <cstdint>

#include "daemon/ip_addr.h"

// Who sent a request, when the ban socket receives credentials (-U).
struct Sender {
  bool known;
  uint32_t uid;
  int32_t pid;  // as this daemon's pid namespace sees it
};

// One ban, as a back-end carries it from the request to its outcome.
struct BanRequest {
  IpAddr ip;  // IPv4 or IPv6
  Sender sender;
  // A ban another host of the fleet made, as the sharing process passes it
  // on: it lasts fleet_secs seconds (0: until removed), whatever -T says
  // here, and is never copied out again (ban_copy.h).
  bool from_fleet = false;
  uint32_t fleet_secs = 0;
};

struct Backend {
  const char* name;  // the tool or set it writes, for error lines
  // Probes the host for what the back-end needs; true when it can work.
  bool (*Find)();
  // Once, before the first request: what the back-end needs while the
  // daemon runs (signal handlers, descriptors, its table). Ends the process
  // when the back-end cannot work.
  void (*SetUp)();
  // Starts the ban of R.ip, or queues it, and returns without waiting for
  // the firewall.
  void (*Ban)(const BanRequest& r);
  // A descriptor that is readable when outcomes wait, or -1 when the
  // back-end learns of them some other way (Pending). Polled with the ban
  // socket.
  int (*PollFd)();
  // A second descriptor polled with the ban socket: readable when the
  // back-end has news of the firewall itself (the set back-end's watch on
  // its table). What it brings is taken by Collect too. Null when none.
  int (*WatchFd)();
  // Whether outcomes wait to be collected; read at every turn of the loop
  // and before every wait, so it must be cheap (a flag).
  bool (*Pending)();
  // Takes the outcomes that are ready, reports them, and starts what the
  // back-end had queued. Never blocks.
  void (*Collect)();
  // For a back-end that gathers bans into one request to the firewall:
  // sends what it has gathered and reports each outcome, in the order of
  // the bans. The loop calls it before it waits, before it writes a line
  // of its own and at shutdown, so that lines stay in the order of the
  // requests; a back-end bounds what it gathers itself. Blocks no longer
  // than the firewall takes to answer. Null for a back-end that sends each
  // ban at once.
  void (*Flush)();
  // At shutdown: brings the bans started or queued to an end within MILLIS
  // milliseconds, and reports those it could not.
  void (*Finish)(int millis);
  // True when the firewall itself is the record of what is banned, so the
  // back-end decides "already blocked" (ReportBanPresent) and the loop keeps
  // no set of its own for it.
  bool keeps_record;
  // True when a ban can be given a lifetime that the firewall ends (-T).
  bool expires;
};

// How long a stopping daemon gives the bans it has queued or started to
// end: long enough for a queue of a few hundred tool runs, short enough for
// a successor or a service manager waiting for the old instance to go.
constexpr int kFinishMillis = 2000;

extern const Backend* g_backend;  // set by FindFirewall
extern const char* g_iptables;    // path of iptables, or nullptr
extern const char* g_ip6tables;   // path of ip6tables, or nullptr
extern const char* g_pfctl;       // path of pfctl, or nullptr

// Picks the back-end: the one -B names, else the first that Find accepts
// of iptables and pf. Writes the error and the usage text and exits 64 for
// an unknown name or a -T for a back-end whose bans cannot expire, 3 when
// the back-end cannot work here.
void FindFirewall();

// How long the ban of R lasts in milliseconds, 0 for ever: the fleet's
// lifetime for a ban from the fleet, else -T's.
uint64_t BanLifetimeMs(const BanRequest& r);

// The back-ends: FindFirewall probes the first two in this order when no
// -B names one; the set back-end runs only when named.
extern const Backend g_iptables_backend;
extern const Backend g_pf_backend;
extern const Backend g_nftset_backend;

#endif
