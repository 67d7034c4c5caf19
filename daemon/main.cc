// dropmoatd: bans the IPv4 and IPv6 addresses that local processes send to
// its datagram socket, through the host's packet filter: a tool run once for
// each ban, or elements added to an nftables set over netlink.
#include <cerrno>
#include <csignal>
#include <cstring>

#include "daemon/ban_copy.h"
#include "daemon/ban_loop.h"
#include "daemon/ban_socket.h"
#include "daemon/backend.h"
#include "daemon/handover.h"
#include "daemon/host_ips.h"
#include "daemon/host_ips6.h"
#include "daemon/lifecycle.h"
#include "daemon/metrics.h"
#include "daemon/log.h"
#include "daemon/options.h"
#include "daemon/pid_file.h"
#include "daemon/settings.h"
#include "daemon/start_line.h"
#include "log/journal.h"

int main(int argc, char* argv[]) {
  CloseInheritedFds();
  UnblockInheritedSignals();
  SurviveBrokenPipes();
  FindJournal();
  GetOpts(argc, argv);
  RequireRoot();
  FindFirewall();
  RequireSocknameFits();
  OpenLog();
  Daemonize();
  UseLog();
  OpenPidFile();
  WatchHostIps();
  g_myips = GetHostIps();
  g_myips_owned = g_myips != nullptr;
  if (!g_myips) {
    // Carry on with no own address protected beyond 0/8 and 127/8: a daemon
    // that stops here would leave the host with no bans at all.
    LOG("failed to get host network interface addresses: %s\n", strerror(errno));
    static uint32_t no_ips[1];
    g_myips = no_ips;
    errno = 0;
  }
  g_myips6 = GetHostIps6();
  g_myips6_owned = g_myips6 != nullptr;
  if (!g_myips6) {
    LOG("failed to get host IPv6 interface addresses: %s\n", strerror(errno));
    static Ip6 no_ips6[1];
    g_myips6 = no_ips6;
    errno = 0;
  }
  // The copies' socket and the back-end first: either failing ends the
  // process before it has touched a running instance's socket path.
  SetUpBanCopies();
  g_backend->SetUp();
  SetUpMetrics();
  // The new socket takes the path before the old instance is told to stop,
  // so that requests reach one of the two all the time; the old one decides
  // what it has queued. The handlers come first: an instance started just
  // after this one may stop it while it still waits for the old one.
  HoldTermSignals(true);
  int fd = SetUpBanSocket();
  ListenForTerm();
  ListenForReopen();
  HoldTermSignals(false);
  TakeOver();
  LogStart();
  ReportReady();
  int sig = ReceiveRequests(fd);
  // Bans still queued or running get their outcome before the files go.
  g_backend->Finish(kFinishMillis);
  WriteMetrics(static_cast<uint64_t>(g_blocked.n), static_cast<uint64_t>(g_blocked6.n), 1000);
  if (sig == SIGHUP || sig == SIGINT) {
    RemoveSocketFile();
    RemovePidFile();
  }
  return 0;
}
