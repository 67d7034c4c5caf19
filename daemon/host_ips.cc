#include "daemon/host_ips.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "daemon/addr_list.h"
#include "daemon/host_ips6.h"
#include "daemon/host_ips_ifconf.h"
#include "daemon/host_ips_route.h"
#include "daemon/log.h"
#include "sys/host.h"

uint32_t* g_myips;
bool g_myips_owned;
int g_hostips_fd = -1;

size_t WalkLinuxIfconf(const unsigned char* buf, size_t len, uint32_t* out) {
  return WalkHostIfconf(SysHost::kLinux, buf, len, out, nullptr).n4;
}

size_t WalkBsdIfconf(const unsigned char* buf, size_t len, uint32_t* out) {
  return WalkHostIfconf(SysHost::kFreebsd, buf, len, out, nullptr).n4;
}

// The records of the host's own layout, on every host.
uint32_t* GetUnixIps() {
  size_t len = 0;
  unsigned char* buf = ReadHostIfconf(&len);
  if (!buf) return nullptr;
  auto* ips = static_cast<uint32_t*>(malloc((len / kMinIfconfRecord + 1) * sizeof(uint32_t)));
  if (ips) ips[WalkHostIfconf(CurrentHost(), buf, len, ips, nullptr).n4] = 0;
  SavedErrno saved;
  free(buf);
  return ips;
}

uint32_t* GetHostIps() {
  return GetUnixIps();
}

bool IsTestnetIp(uint32_t ip) {
  uint32_t net = ip & 0xFFFFFF00u;
  return net == 0xC0000200u ||  // 192.0.2.0/24
         net == 0xC6336400u ||  // 198.51.100.0/24
         net == 0xCB007100u;    // 203.0.113.0/24
}

bool IsMyIp(uint32_t ip) {
  for (const uint32_t* p = g_myips; p && *p; ++p) {
    if (*p == ip) return !IsTestnetIp(ip);
  }
  return false;
}

volatile sig_atomic_t g_hostips_changed;

namespace {

void OnHostIpsChanged(int) {
  g_hostips_changed = 1;
}

}  // namespace

void WatchHostIps() {
  // rtnetlink joined to the address groups on Linux, PF_ROUTE elsewhere.
  int fd = OpenAddressWatch();
  if (fd == -1) {
    // The socket itself or, on Linux, its bind to the address groups.
    LOG("error: cannot watch the host's addresses: its %s socket could not be made: %s\n",
        HostIsBsd(CurrentHost()) ? "PF_ROUTE" : "AF_NETLINK", strerror(errno));
    errno = 0;
    return;
  }
  // The kernel sends SIGIO the moment it queues a notice, in the system
  // call that changed the address. A request received after that change
  // therefore finds g_hostips_changed set, also while a steady stream keeps
  // the loop from ever polling the socket.
  struct sigaction sa = {};
  sa.sa_handler = OnHostIpsChanged;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGIO, &sa, 0) != 0 || fcntl(fd, F_SETOWN, getpid()) != 0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
    LOG("error: cannot watch the host's addresses: fcntl(O_ASYNC) failed: %s\n", strerror(errno));
    close(fd);
    errno = 0;
    return;
  }
  g_hostips_fd = fd;
}

void RefreshHostIps() {
  if (g_hostips_fd == -1) return;
  // What changed does not matter: both lists are taken again. Every message
  // waiting is read first, so that a burst of changes costs one listing; an
  // overrun (ENOBUFS) means changes were lost, which the listing covers too.
  // Notices that keep coming are left for the next call after 1024 reads.
  SavedErrno saved;
  // Cleared first: a change during the listing sets it again.
  g_hostips_changed = 0;
  // Linux's socket brings address notices only; a routing socket brings
  // every change of the routing table too, and only some of its messages
  // are about addresses.
  SysHost host = CurrentHost();
  bool bsd = HostIsBsd(host);
  unsigned char buf[8192];
  bool changed = false;
  for (int reads = 0; reads < 1024; ++reads) {
    ssize_t rc = recv(g_hostips_fd, buf, sizeof buf, MSG_DONTWAIT);
    if (rc > 0 && bsd) {
      changed = changed || RouteMessagesTouchAddrs(host, buf, static_cast<size_t>(rc));
      continue;
    }
    if (rc > 0 || (rc == -1 && errno == ENOBUFS)) {
      changed = true;
      continue;
    }
    if (rc == -1 && errno == EINTR) continue;
    break;
  }
  if (changed) {
    uint32_t* fresh = GetHostIps();
    if (fresh) fresh = KeepOldAddrs(fresh, g_myips);
    if (!fresh) {
      LOG("failed to get host network interface addresses: %s\n", strerror(errno));
    } else {
      // Only lists of GetHostIps are freed: the start-up's fallback is static.
      if (g_myips_owned) free(g_myips);
      g_myips = fresh;
      g_myips_owned = true;
    }
    ListHostIps6Again();
  }
}
