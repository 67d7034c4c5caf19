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

#include "client/request.h"
#include "client/set_commands.h"
#include "client/status.h"
#include "dropmoat/version.h"

namespace {

const char kUsageText[] =
    "Usage: dropmoat [-h] [-S PATH] ADDR...\n"
    "       dropmoat list\n"
    "       dropmoat unban ADDR...\n"
    "  -h            help\n"
    "  -S PATH       socket file name (default: /var/run/dropmoat.sock)\n"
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
    "list and unban work on the nftables set of dropmoatd -B nftset\n"
    "itself, as root: list prints every banned address or network with\n"
    "the time left of its ban (or \"forever\"), unban lifts the ban of\n"
    "each ADDR (a network as ADDR/LEN).\n"
    "\n"
    "Exit status:\n"
    "  0   every request sent\n"
    "  1   an ADDR is not an address (nothing is sent)\n"
    "  2   no daemon listens on the socket, or PATH is not a socket\n"
    "  3   you may not write to the socket (list, unban: not root)\n"
    "  4   sending failed otherwise (list, unban: netlink failed)\n"
    "  5   the daemon is not reading its socket (a request found no room\n"
    "      for 5 seconds; the requests before it were sent)\n"
    "  6   list, unban: the nftables set back-end is not in use\n"
    "  7   unban: an ADDR was not banned (the others were unbanned)\n"
    "  64  usage error\n";

[[noreturn]] void Usage(FILE* f, int status) {
  fputs(kUsageText, f);
  exit(status);
}

// How long one request may wait for room in the daemon's queue. A daemon
// that is stopped or stuck never makes room, and the client would block
// for ever.
const int kSendTimeoutSeconds = 5;

int SendFailure(const char* path, int err, size_t sent, size_t total) {
  switch (err) {
    case EAGAIN:
      fprintf(stderr,
              "dropmoat: dropmoatd is not reading its socket \"%s\": no room for a request "
              "after %d seconds (%zu of %zu sent)\n",
              path, kSendTimeoutSeconds, sent, total);
      return kNotReading;
    case ENOENT:
      fprintf(stderr, "dropmoat: no socket at \"%s\" (is dropmoatd running?)\n", path);
      return kNoDaemon;
    case ECONNREFUSED: {
      // Also what sending to a directory or an ordinary file gives.
      struct stat st;
      if (stat(path, &st) == 0 && !S_ISSOCK(st.st_mode)) {
        fprintf(stderr, "dropmoat: \"%s\" is not a socket (see -S)\n", path);
      } else {
        fprintf(stderr, "dropmoat: nothing listens on \"%s\" (is dropmoatd running?)\n", path);
      }
      return kNoDaemon;
    }
    case EACCES:
    case EPERM:
      fprintf(stderr,
              "dropmoat: you may not write to \"%s\": %s (the daemon's -M and -G "
              "decide who may)\n",
              path, strerror(err));
      return kNotAllowed;
    default:
      fprintf(stderr, "dropmoat: sending to \"%s\" failed: %s\n", path, strerror(err));
      return kSendFailed;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  const char* path = "/var/run/dropmoat.sock";
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    puts("dropmoat " DROPMOAT_VERSION);
    return kSent;
  }
  int opt;
  // getopt's own messages would begin with argv[0] ("./dropmoat: ..."):
  // ours all begin with "dropmoat: ".
  opterr = 0;
  while ((opt = getopt(argc, argv, "+:hS:")) != -1) {
    switch (opt) {
      case 'h':
        Usage(stdout, kSent);
      case 'S':
        path = optarg;
        if (!*path) {
          fputs("dropmoat: -S needs a socket path\n", stderr);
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
  if (optind == argc) {
    fputs("dropmoat: no address given\n", stderr);
    Usage(stderr, kUsage);
  }
  // No address is a word, so the commands cannot be taken for one.
  if (!strcmp(argv[optind], "list")) {
    if (optind + 1 != argc) {
      fputs("dropmoat: list takes no arguments\n", stderr);
      Usage(stderr, kUsage);
    }
    return ListBans();
  }
  if (!strcmp(argv[optind], "unban")) {
    int rc = UnbanAddrs(argc - optind - 1, argv + optind + 1);
    if (rc == kUsage) Usage(stderr, kUsage);
    return rc;
  }

  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(addr.sun_path)) {
    fprintf(stderr, "dropmoat: socket path \"%s\" is longer than %zu bytes\n", path,
            sizeof(addr.sun_path) - 1);
    return kUsage;
  }
  memcpy(addr.sun_path, path, strlen(path));

  // Every address is checked before the first is sent, so a typo in a list
  // leaves nothing half done.
  std::vector<Request> ips;
  if (!ParseRequests(argc - optind, argv + optind, &ips)) return kBadAddress;

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    fprintf(stderr, "dropmoat: socket(AF_UNIX) failed: %s\n", strerror(errno));
    return kSendFailed;
  }
  struct timeval timeout = {kSendTimeoutSeconds, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) {
    fprintf(stderr, "dropmoat: setsockopt(SO_SNDTIMEO) failed: %s\n", strerror(errno));
    return kSendFailed;
  }
  for (size_t i = 0; i < ips.size(); ++i) {
    const Request& req = ips[i];
    ssize_t rc = sendto(fd, req.bytes, req.len, 0, reinterpret_cast<struct sockaddr*>(&addr),
                        sizeof(addr));
    if (rc != static_cast<ssize_t>(req.len)) {
      return SendFailure(path, rc == -1 ? errno : EMSGSIZE, i, ips.size());
    }
  }
  close(fd);
  return kSent;
}
