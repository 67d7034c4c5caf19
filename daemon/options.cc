// GetOpts: defaults first, then the options in the order given. An option
// that ends the process does so on the spot, before later ones are seen.
#include "daemon/options.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "daemon/log.h"
#include "daemon/optparse.h"
#include "daemon/settings.h"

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
  _exit(1);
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

void GetOpts(int argc, char* argv[]) {
  g_chain = "PREROUTING";
  g_logname = "/var/log/dropmoat.log";
  g_pidname = "/var/run/dropmoat.pid";
  g_sockname = "/var/run/dropmoat.sock";
  g_sockmode = 0777;
  g_group = nullptr;
  g_daemonize = false;
  g_sendercreds = false;
  g_whitelisted = SortedInts{0, 0, nullptr};
  g_whitelisted6 = SortedIp6s{0, 0, nullptr};

  OptScan s = StartOpts();
  for (;;) {
    int c = NextOpt(&s, argc, argv, "C:L:S:P:M:G:W:dhU");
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
        break;
      case 'M':
        g_sockmode = ParseMode(s.arg);
        break;
      case 'W':
        Whitelist(s.arg);
        break;
      case 'd':
        g_daemonize = true;
        break;
      case 'U':
        g_sendercreds = true;
        break;
      case 'h':
        ShowUsage(1, 0);
      case kOptMissing:
        OptError(argc > 0 ? argv[0] : nullptr, "option requires an argument", s.letter);
        ShowUsage(2, 64);
      default:
        OptError(argc > 0 ? argv[0] : nullptr, "illegal option", s.letter);
        ShowUsage(2, 64);
    }
  }
}
