// Tools of bench_fleet.sh, one mode per use:
//   floor HOST PORT USER PASSFILE N  bare XADD -> XREAD round trips on one
//                         stream of the same Redis: one connection blocks
//                         in XREAD from the last id, the other adds; prints
//                         the median and the 99th percentile in us.
//   path SOCK N FIRST     N ban requests (FIRST + i, 4 bytes) to the daemon
//                         socket SOCK, each until this namespace's kernel
//                         announces that address as a new set element;
//                         median and 99th percentile in us.
//   pace SOCK N FIRST RATE  N requests at RATE per second; prints the rate
//                         reached.
//   count SET             the elements of SET of table inet dropmoat.
//   xadds HOST PORT USER PASSFILE KEY N WINDOW  a bare pipelined XADD loop:
//                         N XADDs of fields of the sharing process's size
//                         to KEY, WINDOW on their way at once; prints the
//                         XADDs a second.
//   publish SOCK N FIRST HOST PORT USER PASSFILE KEY  N copies (FIRST + i,
//                         4 bytes) into a sharing process's copy socket
//                         SOCK, as fast as it takes them, until its stream
//                         KEY holds N more entries; prints the entries a
//                         second.
#include <arpa/inet.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <hiredis/hiredis.h>

#include "nft/nft_answer.h"
#include "nft/nft_messages.h"
#include "nft/nft_socket.h"

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void PrintMedianP99(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  printf("%.2f %.2f\n", us[us.size() / 2], us[us.size() * 99 / 100]);
}

[[noreturn]] void Die(const char* what) {
  fprintf(stderr, "bench: %s\n", what);
  exit(1);
}

redisContext* Connect(const char* host, int port, const char* user, const std::string& pass) {
  redisContext* c = redisConnect(host, port);
  if (!c || c->err) Die("connect to redis");
  redisReply* r = static_cast<redisReply*>(redisCommand(c, "AUTH %s %s", user, pass.c_str()));
  if (!r || r->type == REDIS_REPLY_ERROR) Die("AUTH");
  freeReplyObject(r);
  return c;
}

std::string ReadPass(const char* passfile) {
  char pass[256] = {};
  FILE* f = fopen(passfile, "r");
  if (!f || !fgets(pass, sizeof(pass), f)) Die("password file");
  fclose(f);
  pass[strcspn(pass, "\r\n")] = 0;
  return pass;
}

int Floor(const char* host, int port, const char* user, const char* passfile, long n) {
  std::string pass = ReadPass(passfile);
  redisContext* adder = Connect(host, port, user, pass);
  redisContext* reader = Connect(host, port, user, pass);
  const char* key = "dropmoat:floor";
  std::string last = "0-0";
  std::vector<double> us;
  for (long i = 0; i < n; ++i) {
    redisAppendCommand(reader, "XREAD COUNT 1 BLOCK 5000 STREAMS %s %s", key, last.c_str());
    int done = 0;
    while (!done) {
      if (redisBufferWrite(reader, &done) != REDIS_OK) Die("XREAD send");
    }
    // Fields of the size the sharing process writes.
    double t = Now();
    redisReply* a = static_cast<redisReply*>(redisCommand(
        adder, "XADD %s MAXLEN ~ 1000000 * addr 192.0.2.%ld secs 0 host floor time %ld key %ld:%ld",
        key, i % 250, static_cast<long>(t * 1000), static_cast<long>(getpid()), i));
    if (!a || a->type != REDIS_REPLY_STRING) Die("XADD");
    void* got = nullptr;
    if (redisGetReply(reader, &got) != REDIS_OK || !got) Die("XREAD");
    us.push_back((Now() - t) * 1e6);
    last.assign(a->str, a->len);
    freeReplyObject(a);
    freeReplyObject(got);
  }
  PrintMedianP99(us);
  return 0;
}

int Xadds(const char* host, int port, const char* user, const char* passfile, const char* key,
          long n, long window) {
  redisContext* c = Connect(host, port, user, ReadPass(passfile));
  double start = Now();
  long sent = 0, done = 0;
  while (done < n) {
    while (sent < n && sent - done < window) {
      redisAppendCommand(c,
                         "XADD %s MAXLEN ~ 1000000 * addr 10.%ld.%ld.%ld secs 0 time %ld key %ld:%ld",
                         key, (sent >> 16) & 255, (sent >> 8) & 255, sent & 255,
                         static_cast<long>(Now() * 1000), static_cast<long>(getpid()), sent);
      ++sent;
    }
    void* r = nullptr;
    if (redisGetReply(c, &r) != REDIS_OK || !r) Die("XADD");
    if (static_cast<redisReply*>(r)->type != REDIS_REPLY_STRING) Die("XADD refused");
    freeReplyObject(r);
    ++done;
  }
  printf("%.0f\n", static_cast<double>(n) / (Now() - start));
  return 0;
}

int DaemonSocket(const char* path, struct sockaddr_un* to) {
  *to = {};
  to->sun_family = AF_UNIX;
  strncpy(to->sun_path, path, sizeof(to->sun_path) - 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd == -1) Die("socket");
  return fd;
}

void Ask(int fd, const struct sockaddr_un& to, uint32_t ip) {
  uint32_t be = htonl(ip);
  if (sendto(fd, &be, 4, 0, reinterpret_cast<const struct sockaddr*>(&to), sizeof(to)) != 4) {
    Die("send to the daemon");
  }
}

int Events() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  struct sockaddr_nl a = {};
  a.nl_family = AF_NETLINK;
  a.nl_groups = 1u << (NFNLGRP_NFTABLES - 1);
  if (fd == -1 || bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) != 0) Die("events");
  int size = 1 << 22;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
  return fd;
}

// Blocks until an event announces a new element holding IP's 4 bytes.
void WaitElement(int fd, uint32_t ip) {
  static uint8_t buf[65536];
  uint32_t be = htonl(ip);
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) Die("events");
    size_t off = 0;
    NlAnswer a;
    const char* why;
    while (NextAnswer(buf, static_cast<size_t>(n), &off, &a, &why) == kNlAnswer) {
      if (a.type == (NFNL_SUBSYS_NFTABLES << 8 | NFT_MSG_NEWSETELEM) &&
          memmem(a.payload, a.payload_len, &be, 4)) {
        return;
      }
    }
  }
}

int Path(const char* sock, long n, uint32_t first) {
  struct sockaddr_un to;
  int fd = DaemonSocket(sock, &to);
  int ev = Events();
  std::vector<double> us;
  for (long i = 0; i < n; ++i) {
    uint32_t ip = first + static_cast<uint32_t>(i);
    double t = Now();
    Ask(fd, to, ip);
    WaitElement(ev, ip);
    us.push_back((Now() - t) * 1e6);
  }
  PrintMedianP99(us);
  return 0;
}

int Pace(const char* sock, long n, uint32_t first, double rate) {
  struct sockaddr_un to;
  int fd = DaemonSocket(sock, &to);
  double start = Now();
  for (long i = 0; i < n; ++i) {
    double due = start + static_cast<double>(i) / rate;
    while (Now() < due) {
    }
    Ask(fd, to, first + static_cast<uint32_t>(i));
  }
  printf("%.0f\n", static_cast<double>(n) / (Now() - start));
  return 0;
}

long Xlen(redisContext* c, const char* key) {
  redisReply* r = static_cast<redisReply*>(redisCommand(c, "XLEN %s", key));
  if (!r || r->type != REDIS_REPLY_INTEGER) Die("XLEN");
  long n = static_cast<long>(r->integer);
  freeReplyObject(r);
  return n;
}

int Publish(const char* sock, long n, uint32_t first, const char* host, int port, const char* user,
            const char* passfile, const char* key) {
  redisContext* c = Connect(host, port, user, ReadPass(passfile));
  long base = Xlen(c, key);
  struct sockaddr_un to;
  int fd = DaemonSocket(sock, &to);
  double start = Now();
  for (long i = 0; i < n; ++i) Ask(fd, to, first + static_cast<uint32_t>(i));
  while (Xlen(c, key) < base + n) {
    if (Now() - start > 120) Die("the stream did not take every copy");
    usleep(1000);
  }
  printf("%.0f\n", static_cast<double>(n) / (Now() - start));
  return 0;
}

void Complain(const char* what, uint32_t seq) {
  fprintf(stderr, "bench: netlink: %s (%u)\n", what, seq);
}

int Count(const char* set) {
  NftSocket s;
  if (!NftOpen(&s)) Die("netlink");
  std::vector<NftElement> els;
  uint32_t seq = NftTakeSeqs(&s, 1);
  s.out.Clear();
  WriteDumpElements(&s.out, seq, set);
  if (NftDumpElements(&s, seq, 5000, &els, Complain) != 0) Die("dump");
  printf("%zu\n", els.size());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) Die("bad arguments");
  const char* mode = argv[1];
  if (!strcmp(mode, "floor") && argc == 7) {
    return Floor(argv[2], atoi(argv[3]), argv[4], argv[5], atol(argv[6]));
  }
  if (!strcmp(mode, "path") && argc == 5) {
    return Path(argv[2], atol(argv[3]), static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)));
  }
  if (!strcmp(mode, "pace") && argc == 6) {
    return Pace(argv[2], atol(argv[3]), static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)),
                atof(argv[5]));
  }
  if (!strcmp(mode, "count") && argc == 3) return Count(argv[2]);
  if (!strcmp(mode, "xadds") && argc == 9) {
    return Xadds(argv[2], atoi(argv[3]), argv[4], argv[5], argv[6], atol(argv[7]), atol(argv[8]));
  }
  if (!strcmp(mode, "publish") && argc == 10) {
    return Publish(argv[2], atol(argv[3]), static_cast<uint32_t>(strtoul(argv[4], nullptr, 0)),
                   argv[5], atoi(argv[6]), argv[7], argv[8], argv[9]);
  }
  Die("bad arguments");
}
