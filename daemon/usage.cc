// ShowUsage: usage text, then notes on setting up the host's firewall.
#include "daemon/usage.h"

#include <unistd.h>

#include <cstring>

// Adjacent literals join into one string, so a comma between two lines would break the definition.
// WriteText measures it with strlen, so a NUL inside would cut off the rest. The defaults are
// spelled out here as plain text; a default changed elsewhere has to be changed here by hand too.
const char kUsageText[] =
    "Usage: dropmoatd [-hdLPSMGW]\n"
    "  -h            help\n"
    "  -d            daemonize\n"
    "  -C CHAIN      change iptables chain to insert rules into\n"
    "  -W IP         whitelist ip address\n"
    "  -L PATH       log file name (default: /var/log/dropmoat.log)\n"
    "  -P PATH       pid file name (default: /var/run/dropmoat.pid)\n"
    "  -S PATH       socket file name (default: /var/run/dropmoat.sock)\n"
    "  -M MODE       socket mode bits (default: 0777)\n"
    "  -G GROUP      socket group name or gid (default: n/a)\n"
    "  -U            log the uid and pid of each request's sender\n"
    "  -B BACKEND    iptables, pfctl or nftset (default: iptables, else pfctl)\n"
    "  -T SECONDS    nftset bans expire after SECONDS (default: never)\n"
    "  -F PATH       send a copy of each new ban to this socket (default: n/a)\n"
    "  -N LEN        ban each IPv6 address's network of prefix LEN (default: 128)\n"
    "  -R PATH       nftset's record of bans, put back after a reboot\n"
    "                (default: /var/lib/dropmoat/bans.rec; empty: none)\n"
    "  -m PATH       write metrics to this file every 5 seconds (default: n/a)\n"
    "  --assimilate  change executable header to native format\n"
    "  --ftrace      function call tracing\n"
    "  --strace      system call tracing\n"
    "\n"
    "Usage:\n"
    "  sudo dropmoatd -d   # run daemon\n"
    "  dropmoat 1.2.3.4    # anyone can securely ban ips\n"
    "\n"
    "Protocol:\n"
    "  Send a 4 byte datagram to the unix socket file containing\n"
    "  the IPv4 address you want banned encoded using big endian\n"
    "  a.k.a. network byte order. We ignore these ips: 0.0.0.0/8\n"
    "  and 127.0.0.0/8 so sending 0 to the socket is a good test\n";

// Starts with an empty line because ShowUsage writes it straight after kUsageText, which ends with
// a single newline.
const char kLinuxNotes[] =
    "\n"
    "Linux Requirements:\n"
    "  sudo modprobe ip_tables\n"
    "  sudo echo ip_tables >>/etc/modules\n"
    "\n"
    "Administration Notes:\n"
    "  This program inserts IP bans into the prerouting chain in iptables raw\n"
    "  so that the kernel won't track the TCP connections of threat actors.\n"
    "  If you restart this program, then you should run\n"
    "    sudo iptables -t raw -F \n"
    "  to clear the IP blocks. It's a good idea to have a cron job\n"
    "  restart this daemon and clear the raw table daily. Use the\n"
    "    sudo iptables -t raw -L -vn\n"
    "  command to list the IP addresses that have been blocked.\n"
    "  If -C is specified, a chain needs to be created on every system startup\n"
    "  with the following commands:\n"
    "    sudo iptables -t raw -N dropmoatd\n"
    "    sudo iptables -t raw -A dropmoatd -j RETURN\n"
    "    sudo iptables -t raw -I PREROUTING -j dropmoatd\n"
    "\n";

// One text serves the four names in kBsds and each host for which HostIsBsd holds, so its commands
// must suit them all.
const char kBsdNotes[] =
    "\n"
    "BSD Requirements:\n"
    "  kldload pf\n"
    "  echo 'table <badhosts> persist' >>/etc/pf.conf\n"
    "  echo 'block on em0 from <badhosts> to any' >>/etc/pf.conf\n"
    "  echo 'pf_enable=\"YES\"' >>/etc/rc.conf\n"
    "  echo 'pf_rules=\"/etc/pf.conf\"' >>/etc/rc.conf\n"
    "  /etc/rc.d/pf start\n"
    "  pfctl -t badhosts -T add 1.2.3.4\n"
    "  pfctl -t badhosts -T show\n"
    "\n"
    "Administration Notes:\n"
    "  If you restart this program, then you should run\n"
    "    pfctl -t badhosts -T flush\n"
    "  to clear the IP blocks. It's a good idea to have a cron job\n"
    "  restart this daemon and clear the raw table daily. Use the\n"
    "    pfctl -t badhosts -T show\n"
    "  command to list the IP addresses that have been blocked.\n"
    "\n";

// The comparison is exact and case-sensitive: "Linux" finds its notes, "linux" falls through to
// "". sysname must not be null, since strcmp reads it. The result points to static storage, so the
// caller must not free it.
const char* HostNotes(const char* sysname) {
  if (!strcmp(sysname, "Linux")) return kLinuxNotes;
  static const char* const kBsds[] = {"Darwin", "FreeBSD", "OpenBSD", "NetBSD"};
  for (const char* bsd : kBsds) {
    if (!strcmp(sysname, bsd)) return kBsdNotes;
  }
  // An empty string rather than null, so that a caller can pass the result straight to strlen.
  return "";
}

// Has no empty case, unlike the overload by name: a host that HostIsBsd does not accept gets the
// Linux notes.
const char* HostNotes(SysHost host) {
  return HostIsBsd(host) ? kBsdNotes : kLinuxNotes;
}

// Writes all of a text with one call; a short write is not retried, so the
// text stays one write on the descriptor.
static void WriteText(int fd, const char* text) {
  size_t n = strlen(text);
  if (n == 0) return;
  // The result is stored and then discarded because some C libraries mark write so that ignoring
  // it draws a warning. A failed write changes nothing for ShowUsage, which still exits with the
  // status it was given.
  ssize_t rc = write(fd, text, n);
  (void)rc;
}

// _exit runs no atexit handlers and flushes no stdio buffers. The texts are not lost, because
// WriteText bypasses stdio, but anything the caller left in a stdio buffer is. The parent sees
// only the low 8 bits of rc.
void ShowUsage(int fd, int rc) {
  WriteText(fd, kUsageText);
  WriteText(fd, HostNotes(CurrentHost()));
  _exit(rc);
}
