// send_stream PATH FIRST COUNT [STOPFILE]: sends ban requests for COUNT
// distinct loopback addresses, 127.0.0.0 + FIRST + i (all refused, so no
// firewall tool runs), one datagram each to the socket at PATH, and writes
// to standard output, one per line, every address whose datagram was sent
// without error. A send that fails is not retried: its address is left out,
// and a line on standard error says why. Stops early once STOPFILE exists.
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char* argv[]) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: send_stream PATH FIRST COUNT [STOPFILE]\n");
    return 64;
  }
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof(addr.sun_path)) return 64;
  strcpy(addr.sun_path, argv[1]);
  unsigned long first = strtoul(argv[2], nullptr, 10), count = strtoul(argv[3], nullptr, 10);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd == -1) {
    perror("send_stream");
    return 1;
  }
  for (unsigned long i = 0; i < count; ++i) {
    if (argc == 5 && i % 64 == 0 && access(argv[4], F_OK) == 0) break;
    unsigned long ip = (127ul << 24) + first + i;
    unsigned char req[4] = {static_cast<unsigned char>(ip >> 24), static_cast<unsigned char>(ip >> 16),
                            static_cast<unsigned char>(ip >> 8), static_cast<unsigned char>(ip)};
    if (sendto(fd, req, 4, 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 4) {
      printf("127.%lu.%lu.%lu\n", (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
    } else {
      fprintf(stderr, "send_stream: sendto 127.%lu.%lu.%lu failed: %s\n", (ip >> 16) & 255,
              (ip >> 8) & 255, ip & 255, strerror(errno));
      struct timespec pause = {0, 200000};
      nanosleep(&pause, nullptr);
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
