// Helpers of bench_nftset.sh, one program with these modes (addresses are
// IPv4, host order, FIRST + i):
//   add N FIRST           the floor: N exclusive element adds to banned4
//                         over netlink, each batch's answer read before the
//                         next; prints the seconds taken.
//   add_wait N FIRST      the same, each add timed until the kernel's event
//                         for the new element; prints the median in us.
//   ask_wait SOCK N FIRST N requests to the daemon, each timed until the
//                         kernel's event for its element; the median in us.
//   burst SOCK LOG N FIRST  N requests as fast as the daemon takes them,
//                         until LOG has grown by N lines; prints seconds.
//   import CLIENT SOCK LIST LOG N  runs CLIENT -S SOCK import LIST until LOG
//                         has grown by N lines; prints seconds.
//   relay SOCK            the hop a request cannot skip: receives a
//                         datagram, adds its address, writes one line to
//                         fd 2, for ever.
//   flood DST PORT SECS   small UDP packets to DST:PORT for SECS seconds;
//                         prints the packets sent per second of its own
//                         processor time.
//   sink PORT             receives UDP on PORT and drops it, for ever.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nft/nft_socket.h"

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void Complain(const char* what, uint32_t seq) {
  fprintf(stderr, "bench: netlink: %s (%u)\n", what, seq);
}

NftAddr Addr(uint32_t ip) {
  return NftAddr{4, {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                     static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)}};
}

NftSocket Open() {
  NftSocket s;
  if (!NftOpen(&s)) {
    perror("bench: netlink");
    exit(1);
  }
  return s;
}

bool Add(NftSocket* s, uint32_t ip) {
  uint32_t seq = NftTakeSeqs(s, kSeqsPerBatch);
  s->out.Clear();
  WriteAddElement(&s->out, seq, Addr(ip), 0);
  int error;
  return NftExchange(s, seq, 1, &error, Complain) && error == 0;
}

// A socket that hears nf_tables' events; blocking.
int Events() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  struct sockaddr_nl a = {};
  a.nl_family = AF_NETLINK;
  a.nl_groups = 1u << (NFNLGRP_NFTABLES - 1);
  if (fd == -1 || bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0) {
    perror("bench: event socket");
    exit(1);
  }
  return fd;
}

// Blocks until an event announces a new set element.
void WaitNewElement(int fd) {
  static uint8_t buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) {
      perror("bench: events");
      exit(1);
    }
    size_t off = 0;
    NlAnswer a;
    const char* why;
    while (NextAnswer(buf, static_cast<size_t>(n), &off, &a, &why) == kNlAnswer) {
      if (a.type == (NFNL_SUBSYS_NFTABLES << 8 | NFT_MSG_NEWSETELEM)) return;
    }
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times N runs of START (for FIRST + i) each until the kernel announces a
// new element, and prints the median in microseconds.
template <typename Start>
int MedianUntilEvent(long n, const char* first_text, Start start) {
  uint32_t first = static_cast<uint32_t>(strtoul(first_text, nullptr, 0));
  int ev = Events();
  std::vector<double> us;
  for (long i = 0; i < n; ++i) {
    double t = Now();
    start(first + static_cast<uint32_t>(i));
    WaitNewElement(ev);
    us.push_back((Now() - t) * 1e6);
  }
  printf("%.2f\n", Median(us));
  return 0;
}

struct sockaddr_un UnixAddress(const char* path) {
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path, sizeof(a.sun_path) - 1);
  return a;
}

void Ask(int fd, const struct sockaddr_un& to, uint32_t ip) {
  uint8_t b[4] = {static_cast<uint8_t>(ip >> 24), static_cast<uint8_t>(ip >> 16),
                  static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip)};
  if (sendto(fd, b, 4, 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof(to)) != 4) {
    perror("bench: send");
    exit(1);
  }
}

// Lines in FD so far: reads on from where the last call stopped.
long CountLines(int fd) {
  static char buf[1 << 16];
  static long lines = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) lines += std::count(buf, buf + n, '\n');
  return lines;
}

int Flood(const char* dst, int port, double secs) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, dst, &to.sin_addr);
  connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
  constexpr int kBatch = 64;
  static char payload[16];
  struct mmsghdr msgs[kBatch] = {};
  struct iovec iov = {payload, sizeof(payload)};
  for (auto& m : msgs) {
    m.msg_hdr.msg_iov = &iov;
    m.msg_hdr.msg_iovlen = 1;
  }
  long sent = 0;
  double start = Now(), end = start + secs;
  while (Now() < end) {
    int n = sendmmsg(fd, msgs, kBatch, 0);
    if (n > 0) sent += n;
  }
  // Per second of the sender's own processor time: the receiving side of a
  // veth pair runs in the sender's system calls, prerouting hooks included,
  // and the other work on a shared machine does not count against it.
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  printf("%.0f\n", sent / cpu);
  return 0;
}

int Sink(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int big = 1 << 24;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big));
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a));
  static char buf[64][64];
  struct mmsghdr msgs[64] = {};
  struct iovec iov[64];
  for (int i = 0; i < 64; ++i) {
    iov[i] = {buf[i], sizeof(buf[i])};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  for (;;) recvmmsg(fd, msgs, 64, 0, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) return 64;
  const char* mode = argv[1];
  if (!strcmp(mode, "add") && argc == 4) {
    long n = atol(argv[2]);
    uint32_t first = static_cast<uint32_t>(strtoul(argv[3], nullptr, 0));
    NftSocket s = Open();
    double t = Now();
    for (long i = 0; i < n; ++i) {
      if (!Add(&s, first + static_cast<uint32_t>(i))) {
        fprintf(stderr, "bench: add %ld refused\n", i);
        return 1;
      }
    }
    printf("%.6f\n", Now() - t);
    return 0;
  }
  if (!strcmp(mode, "add_wait") && argc == 4) {
    NftSocket s = Open();
    return MedianUntilEvent(atol(argv[2]), argv[3], [&](uint32_t ip) {
      if (!Add(&s, ip)) exit(1);
    });
  }
  if (!strcmp(mode, "ask_wait") && argc == 5) {
    struct sockaddr_un to = UnixAddress(argv[2]);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    return MedianUntilEvent(atol(argv[3]), argv[4], [&](uint32_t ip) { Ask(fd, to, ip); });
  }
  if (!strcmp(mode, "burst") && argc == 6) {
    long n = atol(argv[4]);
    uint32_t first = static_cast<uint32_t>(strtoul(argv[5], nullptr, 0));
    struct sockaddr_un to = UnixAddress(argv[2]);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    int log = open(argv[3], O_RDONLY);
    long before = CountLines(log);
    double t = Now();
    for (long i = 0; i < n; ++i) Ask(fd, to, first + static_cast<uint32_t>(i));
    // Bounded: the daemon has 60 seconds to log every ban.
    while (CountLines(log) < before + n) {
      if (Now() - t > 60) {
        fprintf(stderr, "bench: the daemon logged %ld of %ld\n", CountLines(log) - before, n);
        return 1;
      }
      usleep(1000);
    }
    printf("%.6f\n", Now() - t);
    return 0;
  }
  if (!strcmp(mode, "import") && argc == 7) {
    long n = atol(argv[6]);
    int log = open(argv[5], O_RDONLY);
    long before = CountLines(log);
    double t = Now();
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(argv[2], argv[2], "-S", argv[3], "import", argv[4], static_cast<char*>(nullptr));
      _exit(127);
    }
    while (CountLines(log) < before + n) {
      if (Now() - t > 60) {
        fprintf(stderr, "bench: the daemon logged %ld of %ld\n", CountLines(log) - before, n);
        return 1;
      }
      usleep(1000);
    }
    double took = Now() - t;
    int status = 0;
    waitpid(pid, &status, 0);
    printf("%.6f\n", took);
    return 0;
  }
  if (!strcmp(mode, "relay") && argc == 3) {
    struct sockaddr_un a = UnixAddress(argv[2]);
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0) {
      perror("bench: bind");
      return 1;
    }
    NftSocket s = Open();
    uint8_t b[16];
    for (;;) {
      if (recv(fd, b, sizeof(b), 0) != 4) continue;
      uint32_t ip = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
      bool ok = Add(&s, ip);
      char line[64];
      int n = snprintf(line, sizeof(line), "%s %08x\n", ok ? "added" : "refused", ip);
      if (write(2, line, static_cast<size_t>(n)) < 0) return 1;
    }
  }
  if (!strcmp(mode, "flood") && argc == 5) return Flood(argv[2], atoi(argv[3]), atof(argv[4]));
  if (!strcmp(mode, "sink") && argc == 3) return Sink(atoi(argv[2]));
  fprintf(stderr, "bench_nftset_tools: bad arguments\n");
  return 64;
}
