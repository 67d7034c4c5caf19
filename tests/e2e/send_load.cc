// send_load PATH N: sends N ban requests to the Unix-domain datagram socket
// at PATH as fast as the socket takes them, in a fixed mix (request i):
//   i % 200 == 0   a new address, 198.18.0.0 + i / 200 + 1
//   else i % 4 == 1  127.0.0.1 (refused)
//        i % 4 == 3  10.5.0.1 (refused when the host has it)
//        otherwise   198.19.0.1 or 198.19.0.2 (i % 8 < 4: the first), each
//                    new once, then repeated
// send_load PATH N FIRST RATE: N new addresses instead, FIRST + i (an IPv4
// address as a number), RATE a second.
// A send blocks while the daemon's queue is full, so none is dropped.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3 && argc != 5) {
    fprintf(stderr, "usage: send_load PATH N [FIRST RATE]\n");
    return 64;
  }
  uint32_t first = argc == 5 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 0)) : 0;
  double rate = argc == 5 ? atof(argv[4]) : 0;
  double start = Now();
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof(addr.sun_path)) return 64;
  strcpy(addr.sun_path, argv[1]);
  long n = atol(argv[2]);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd == -1) return perror("socket"), 1;
  for (long i = 0; i < n; ++i) {
    uint32_t ip;
    if (rate > 0) {
      // Sleeps in steps of some milliseconds, not a busy wait: the hosts
      // need the processors.
      double due = start + static_cast<double>(i) / rate;
      double ahead = due - Now();
      if (ahead > 0.002) {
        struct timespec ts = {0, static_cast<long>(ahead * 1e9)};
        nanosleep(&ts, nullptr);
      }
      ip = first + static_cast<uint32_t>(i);
    } else if (i % 200 == 0) {
      ip = 0xC6120000u + static_cast<uint32_t>(i / 200) + 1;
    } else if (i % 4 == 1) {
      ip = 0x7F000001u;
    } else if (i % 4 == 3) {
      ip = 0x0A050001u;
    } else {
      ip = i % 8 < 4 ? 0xC6130001u : 0xC6130002u;
    }
    unsigned char req[4] = {static_cast<unsigned char>(ip >> 24),
                            static_cast<unsigned char>(ip >> 16),
                            static_cast<unsigned char>(ip >> 8), static_cast<unsigned char>(ip)};
    if (sendto(fd, req, 4, 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 4) {
      return perror("sendto"), 1;
    }
  }
  return 0;
}
