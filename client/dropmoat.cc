// dropmoat: asks the ban daemon to ban addresses, one datagram per address:
// 4 bytes for IPv4, 16 for IPv6, and one more for a network's length. The daemon never answers, so success here
// means "sent".
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "client/import.h"
#include "client/request.h"
#include "client/sender.h"
#include "client/set_commands.h"
#include "client/status.h"
#include "client/top.h"
#include "dropmoat/version.h"

namespace {

// Goes whole to standard output for help, and to standard error after a usage error's own line.
// The default socket path, the default chain and the 5 seconds of status 5 are plain text here, so
// they must change together with the literals in main and with kSendTimeoutSeconds.
const char kUsageText[] =
    "Usage: dropmoat [-h] [-S PATH] ADDR...\n"
    "       dropmoat list [--json] [--sort addr|hits]\n"
    "       dropmoat [-C CHAIN] unban ADDR...\n"
    "       dropmoat import [-T SECONDS] FILE|-\n"
    "       dropmoat top [-m FILE] [-M FILE] [-n COUNT]\n"
    "  -h, --help    help\n"
    "  -S PATH       socket file name (default: /var/run/dropmoat.sock)\n"
    "  -C CHAIN      unban: dropmoatd's -C chain of the raw table (default:\n"
    "                PREROUTING)\n"
    "  --version     print the version and exit\n"
    "\n"
    "Sends each ADDR to dropmoatd as one ban request. ADDR is an IPv4\n"
    "address in dotted-quad form a.b.c.d: four decimal numbers 0-255,\n"
    "or an IPv6 address in its usual text form (2001:db8::1). Either\n"
    "may end with /LEN to ban a network (198.51.100.0/24, 2001:db8::/64).\n"
    "The daemon never answers: a request sent is not a ban made. The\n"
    "daemon refuses this host's own addresses, whitelisted ones, 0.0.0.0/8\n"
    "and 127.0.0.0/8, and its log says what it decided.\n"
    "\n"
    "list and unban work on the firewall itself, as root. list prints\n"
    "every address and network (ADDR/LEN) in the nftables sets of\n"
    "dropmoatd -B nftset, one a line: ADDR, the time left of its ban (or\n"
    "\"forever\"), then the packets and the bytes dropped from it since it\n"
    "was banned (\"-\" for a set made by an older dropmoatd, which counts\n"
    "nothing). --sort hits puts the bans that drop the most packets first,\n"
    "--sort addr (the default) orders them by address. Only the set\n"
    "back-end counts per ban; for the iptables rules' counters use\n"
    "iptables -t raw -L PREROUTING -v -n -x.\n"
    "unban lifts the ban of each ADDR (a network as ADDR/LEN) wherever a\n"
    "back-end of dropmoatd made it: those sets, the\n"
    "iptables or ip6tables rules \"-s ADDR -j DROP\" in the raw table's\n"
    "CHAIN, pf's table badhosts. A running dropmoatd with the iptables\n"
    "or pfctl back-end still takes a lifted address for banned until it\n"
    "restarts.\n"
    "list --json prints a JSON array of {\"addr\": ADDR, \"expires_ms\": the\n"
    "milliseconds left, or null for a ban without end, \"packets\": and\n"
    "\"bytes\": what was dropped, or null where nothing is counted}.\n"
    "\n"
    "import sends every address of FILE (- for standard input) as a ban\n"
    "request: one a line, text after ';' or '#' is a comment. Lines that\n"
    "hold no address are named with their numbers and passed over; the\n"
    "requests wait for room in the daemon's queue, so none is lost. With\n"
    "-T each ban lasts SECONDS (such bans are not shared with the fleet).\n"
    "\n"
    "top shows, every second, what dropmoatd -m FILE and dropmoat-share\n"
    "-o FILE write (default FILEs: dropmoatd.prom and dropmoat-share.prom\n"
    "in /var/lib/prometheus/node-exporter): bans and refusals per second,\n"
    "bans in force, failures, the fleet's lag, and (as root, with the set\n"
    "back-end) the bans that dropped the most packets in the last 5\n"
    "seconds; q or Ctrl-C ends it. Not on a terminal it prints one\n"
    "snapshot, whose most dropped bans are those since they were banned.\n"
    "\n"
    "Exit status:\n"
    "  0   every request sent\n"
    "  1   an ADDR is not an address (nothing is sent); import: a line\n"
    "      held no address, or FILE could not be read (the rest was sent)\n"
    "  2   no daemon listens on the socket, or PATH is not a socket\n"
    "  3   you may not write to the socket (list, unban: not root)\n"
    "  4   sending failed otherwise (list, unban: netlink failed; unban:\n"
    "      iptables, ip6tables or pfctl failed)\n"
    "  5   the daemon is not reading its socket (a request found no room\n"
    "      for 5 seconds; the requests before it were sent)\n"
    "  6   list: the nftables set back-end is not in use; unban: neither\n"
    "      it nor iptables nor pfctl is there\n"
    "  7   unban: an ADDR was not banned by any back-end (the others\n"
    "      were unbanned)\n"
    "  8   list: the bans kept changing while they were read (nothing listed)\n"
    "  64  usage error\n";

// Callers rely on this never coming back: "case 'h'" in main has no break after it, and Import
// would otherwise go on with a refused number or a missing FILE.
[[noreturn]] void Usage(FILE* f, int status) {
  fputs(kUsageText, f);
  exit(status);
}

// import [-T SECONDS] FILE|-
int Import(int n, char* const* args, const char* path) {
  // 0 stands for "no lifetime given", which is why -T refuses a 0: ImportList then sends each
  // request in its plain form.
  uint32_t secs = 0;
  if (n >= 1 && !strcmp(args[0], "-T")) {
    char* end = nullptr;
    errno = 0;
    // A lone "-T" leaves v at 0 and end null. The test below looks at n first, so in that case
    // neither args[1] nor end is read.
    unsigned long long v = n >= 2 ? strtoull(args[1], &end, 10) : 0;
    // strtoull takes a minus sign and wraps the value: "-18446744073709551615" comes out as 1 and
    // would pass the range test, so a leading sign is refused by its character. *end catches
    // "60s", errno a number too big for the type, and the upper bound keeps the cast to 32 bits
    // exact.
    if (n < 2 || !*args[1] || *end || errno || v == 0 || v > 0xffffffffULL ||
        args[1][0] == '-' || args[1][0] == '+') {
      fprintf(stderr, "dropmoat: import: -T needs seconds from 1 to 4294967295\n");
      Usage(stderr, kUsage);
    }
    secs = static_cast<uint32_t>(v);
    // Steps past -T and its value, so that FILE is args[0] with or without them.
    n -= 2;
    args += 2;
  }
  if (n != 1) {
    fputs("dropmoat: import takes one FILE (or - for standard input)\n", stderr);
    Usage(stderr, kUsage);
  }
  return ImportList(path, args[0], secs);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Only import and the plain ban form use path, and only unban uses chain; list and top are
  // handed neither.
  const char* path = "/var/run/dropmoat.sock";
  const char* chain = "PREROUTING";
  // Both long options count only as the sole argument and must be looked for before getopt, which
  // knows short options alone and would report "--version" as the invalid option '-'.
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts("dropmoat " DROPMOAT_VERSION);
    return kSent;
  }
  if (argc == 2 && strcmp(argv[1], "--help") == 0) Usage(stdout, kSent);
  int opt;
  // getopt's own messages would begin with argv[0] ("./dropmoat: ..."):
  // ours all begin with "dropmoat: ".
  opterr = 0;
  // The "+" stops getopt at the first word that is no option, so a command's own options are left
  // for it: "import -T 60 f" ends the loop at "import" and Import sees "-T 60 f". The ":" makes a
  // missing argument come back as ':' instead of '?', which gives it its own message.
  while ((opt = getopt(argc, argv, "+:hS:C:")) != -1) {
    switch (opt) {
      case 'h':
        Usage(stdout, kSent);
      case 'S':
        path = optarg;
        // An empty name would leave sun_path all zero bytes, which Linux takes for an abstract
        // socket name and not for a file.
        if (!*path) {
          fputs("dropmoat: -S needs a socket path\n", stderr);
          Usage(stderr, kUsage);
        }
        break;
      case 'C':
        chain = optarg;
        if (!*chain) {
          fputs("dropmoat: -C needs a chain name\n", stderr);
          Usage(stderr, kUsage);
        }
        break;
      case ':':
        fprintf(stderr, "dropmoat: option requires an argument -- '%c'\n", optopt);
        Usage(stderr, kUsage);
      default:
        fprintf(stderr, "dropmoat: invalid option -- '%c'\n", optopt);
        Usage(stderr, kUsage);
    }
  }
  // Reached by a bare "dropmoat" and by options with nothing after them; past this point
  // argv[optind] is a real word.
  if (optind == argc) {
    fputs("dropmoat: no address given\n", stderr);
    Usage(stderr, kUsage);
  }
  // No address is a word, so the commands cannot be taken for one.
  if (!strcmp(argv[optind], "list")) {
    bool json = false, by_hits = false;
    for (int i = optind + 1; i < argc; ++i) {
      if (!strcmp(argv[i], "--json")) {
        json = true;
      } else if (!strcmp(argv[i], "--sort") && i + 1 < argc &&
                 (!strcmp(argv[i + 1], "hits") || !strcmp(argv[i + 1], "addr"))) {
        // The test above has made sure that a valid value follows, so ++i can step over it.
        // "--sort" as the last word, or with another value, ends in the usage error; of several
        // --sort the last one wins.
        by_hits = !strcmp(argv[++i], "hits");
      } else {
        fputs("dropmoat: list takes no arguments but --json and --sort addr|hits\n", stderr);
        Usage(stderr, kUsage);
      }
    }
    return ListBans(json, by_hits);
  }
  // The commands get only what follows their own word, so their index 0 is the first argument
  // after it.
  if (!strcmp(argv[optind], "top")) return Top(argc - optind - 1, argv + optind + 1);
  if (!strcmp(argv[optind], "import")) return Import(argc - optind - 1, argv + optind + 1, path);
  if (!strcmp(argv[optind], "unban")) {
    int rc = UnbanAddrs(argc - optind - 1, argv + optind + 1, chain);
    // A kUsage result is answered with the whole usage text here; any other status becomes the
    // exit status as it is.
    if (rc == kUsage) Usage(stderr, kUsage);
    return rc;
  }

  // Every address is checked before the first is sent, so a typo in a list
  // leaves nothing half done.
  std::vector<Request> ips;
  // ParseRequests goes on past a bad address, so one run names every typo on standard error before
  // this gives up.
  if (!ParseRequests(argc - optind, argv + optind, &ips)) return kBadAddress;

  RequestSender s;
  // This makes the socket but does not contact the daemon, so a missing daemon shows only at the
  // first send. The error line is already printed when rc is not kSent.
  int rc = OpenSender(path, &s);
  if (rc != kSent) return rc;
  // Since the loop stops at the first failure, i is also the number of requests already sent: if
  // the second of three finds no room, SendFailure is told 1 of 3.
  for (size_t i = 0; i < ips.size(); ++i) {
    if (!SendDatagram(&s, ips[i].bytes, ips[i].len)) {
      return SendFailure(path, errno, i, ips.size());
    }
  }
  CloseSender(&s);
  return kSent;
}
