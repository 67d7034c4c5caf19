// GetOpts: defaults first, then the options in the order given. An option
// that ends the process does so on the spot, before later ones are seen.
#include "daemon/options.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/exit_status.h"
#include "daemon/log.h"
#include "daemon/metrics.h"
#include "daemon/optparse.h"
#include "daemon/parse_ip.h"
#include "daemon/parse_mode.h"
#include "daemon/settings.h"
#include "daemon/usage.h"
#include "dropmoat/version.h"

// The parser's complaint, as one write: "name: what -- x".
static void OptError(const char* argv0, const char* what, int letter) {
  const char* name = argv0 ? argv0 : "dropmoatd";
  const char* slash = strrchr(name, '/');
  if (slash) name = slash + 1;
  std::string line = name;
  line += ": ";
  line += what;
  line += " -- ";
  line += static_cast<char>(letter);
  line += '\n';
  ssize_t rc = write(2, line.data(), line.size());
  (void)rc;
}

[[noreturn]] static void BadWhitelist(const char* text) {
  PLAIN("error: could not parse -W %#s IP address\n", text);
  _exit(kExitBadWhitelist);
}

// A text with a colon is an IPv6 address in the standard text form; any
// other is read the traditional IPv4 way.
static void Whitelist(const char* text) {
  if (strchr(text, ':')) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, text, bytes) != 1) BadWhitelist(text);
    if (InsertIp6(&g_whitelisted6, Ip6FromBytes(bytes))) LOG("whitelisted %s\n", text);
    return;
  }
  int64_t ip = ParseIp(text, -1);
  if (ip == -1) BadWhitelist(text);
  if (InsertInt(&g_whitelisted, static_cast<int>(static_cast<uint32_t>(ip)))) {
    LOG("whitelisted %s\n", text);
  }
}

// -T: whole seconds, 1 up to what the kernel's timeouts hold with room.
static uint64_t BanTime(const char* text) {
  constexpr uint64_t kMaxSeconds = 4294967295;
  uint64_t secs = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    secs = secs * 10 + static_cast<uint64_t>(*p - '0');
    if (secs > kMaxSeconds) break;
  }
  if (*p || p == text || secs == 0 || secs > kMaxSeconds) {
    PLAIN("error: -T takes a number of seconds from 1 to %ld, not %#s\n",
          static_cast<long>(kMaxSeconds), text);
    ShowUsage(2, kExitUsage);
  }
  return secs * 1000;
}

// -N: a prefix length from 1 to 128 (128: each address alone).
static int Ipv6NetLen(const char* text) {
  int len = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9' && len <= 128; ++p) len = len * 10 + (*p - '0');
  if (*p || p == text || len < 1 || len > 128) {
    PLAIN("error: -N takes an IPv6 prefix length from 1 to 128, not %#s\n", text);
    ShowUsage(2, kExitUsage);
  }
  return len == 128 ? 0 : len;
}

// The long words people type first, as the first argument only: the
// single-letter parser below would take them for a run of letters.
static void LongWords(int argc, char* argv[]) {
  if (argc < 2) return;
  if (!strcmp(argv[1], "--help")) ShowUsage(1, 0);
  if (!strcmp(argv[1], "--version")) {
    static const char kVersion[] = "dropmoatd " DROPMOAT_VERSION "\n";
    ssize_t rc = write(1, kVersion, sizeof kVersion - 1);
    _exit(rc == static_cast<ssize_t>(sizeof kVersion - 1) ? 0 : 1);
  }
}

void GetOpts(int argc, char* argv[]) {
  LongWords(argc, argv);
  g_chain = "PREROUTING";
  g_logname = "/var/log/dropmoat.log";
  g_pidname = "/var/run/dropmoat.pid";
  g_sockname = "/var/run/dropmoat.sock";
  g_sockmode = 0777;
  g_group = nullptr;
  g_sockmode_given = false;
  g_group_given = false;
  g_daemonize = false;
  g_sendercreds = false;
  g_whitelisted = SortedInts{0, 0, nullptr};
  g_whitelisted6 = SortedIp6s{0, 0, nullptr};
  g_firewall = nullptr;
  g_bantime_ms = 0;
  g_copyname = nullptr;
  g_ipv6_net_len = 0;
  g_recordname = "/var/lib/dropmoat/bans.rec";
  g_metricsname = nullptr;

  OptScan s = StartOpts();
  for (;;) {
    int c = NextOpt(&s, argc, argv, "C:L:S:P:M:G:W:B:T:F:N:R:m:dhU");
    if (c == kOptEnd) return;
    switch (c) {
      case 'C':
        g_chain = s.arg;
        break;
      case 'S':
        g_sockname = s.arg;
        break;
      case 'L':
        g_logname = *s.arg ? s.arg : nullptr;
        break;
      case 'P':
        g_pidname = *s.arg ? s.arg : nullptr;
        break;
      case 'G':
        g_group = *s.arg ? s.arg : nullptr;
        g_group_given = true;
        break;
      case 'M':
        g_sockmode = ParseMode(s.arg);
        g_sockmode_given = true;
        break;
      case 'W':
        Whitelist(s.arg);
        break;
      case 'B':
        g_firewall = s.arg;
        break;
      case 'T':
        g_bantime_ms = BanTime(s.arg);
        break;
      case 'F':
        g_copyname = *s.arg ? s.arg : nullptr;
        break;
      case 'N':
        g_ipv6_net_len = Ipv6NetLen(s.arg);
        break;
      case 'R':
        g_recordname = *s.arg ? s.arg : nullptr;
        break;
      case 'm':
        g_metricsname = *s.arg ? s.arg : nullptr;
        break;
      case 'd':
        g_daemonize = true;
        break;
      case 'U':
        g_sendercreds = true;
        break;
      case 'h':
        ShowUsage(1, kExitOk);
      case kOptMissing:
        OptError(argc > 0 ? argv[0] : nullptr, "option requires an argument", s.letter);
        ShowUsage(2, kExitUsage);
      default:
        OptError(argc > 0 ? argv[0] : nullptr, "illegal option", s.letter);
        ShowUsage(2, kExitUsage);
    }
  }
}
