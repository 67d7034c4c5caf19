// Helpers of bench_daemon.sh, one program with four modes:
//   send SOCK LOG N FIRST STEP  sends N requests (FIRST + i * STEP, host
//                               order) and waits until LOG has grown by N
//                               lines; prints the requests per second.
//   bare SOCK                   the floor: receive a datagram, write one
//                               line to fd 2, forever.
//   masked SOCK                 the same with every signal blocked around
//                               each line, as the daemon must do.
//   spawn N TOOL ARG...         N times vfork and execve TOOL with the
//                               arguments ARG... (ARG being argv[0]) and an
//                               empty environment, never waiting, the kernel
//                               discarding the children; prints the spawns
//                               per second.
//   reap N TOOL ARG...          the floor for bans: the same, but each child
//                               is reaped and its status seen, as the daemon
//                               must, with at most 8 running at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct sockaddr_un Address(const char* path) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path, sizeof(addr.sun_path) - 1);
  return addr;
}

long CountLines(int fd, long* offset) {
  static char buf[1 << 16];
  long lines = 0;
  ssize_t n;
  while ((n = pread(fd, buf, sizeof(buf), *offset)) > 0) {
    for (ssize_t i = 0; i < n; ++i) lines += buf[i] == '\n';
    *offset += n;
  }
  return lines;
}

int Send(const char* sock, const char* log, long n, uint32_t first, uint32_t step) {
  int logfd = open(log, O_RDONLY);
  if (logfd == -1) return perror(log), 1;
  long offset = 0;
  CountLines(logfd, &offset);  // lines already there do not count
  struct sockaddr_un addr = Address(sock);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  double start = Now();
  for (long i = 0; i < n; ++i) {
    uint32_t ip = first + static_cast<uint32_t>(i) * step;
    unsigned char req[4] = {static_cast<unsigned char>(ip >> 24), static_cast<unsigned char>(ip >> 16),
                            static_cast<unsigned char>(ip >> 8), static_cast<unsigned char>(ip)};
    if (sendto(fd, req, 4, 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 4) {
      return perror("sendto"), 1;
    }
  }
  long seen = 0;
  while (seen < n) {
    seen += CountLines(logfd, &offset);
    if (Now() - start > 60) return fprintf(stderr, "only %ld of %ld lines\n", seen, n), 1;
    if (seen < n) usleep(200);
  }
  printf("%.0f\n", n / (Now() - start));
  return 0;
}

int Bare(const char* sock, bool masked) {
  struct sockaddr_un addr = Address(sock);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  unlink(sock);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == -1) {
    return perror("bind"), 1;
  }
  unsigned char buf[16];
  char line[128];
  sigset_t all, saved;
  sigfillset(&all);
  for (;;) {
    if (read(fd, buf, sizeof(buf)) != 4) continue;
    if (masked) sigprocmask(SIG_SETMASK, &all, &saved);
    int len = snprintf(line, sizeof(line), "2026-01-01T00:00:00.000000 bench/bare.cc:1] got %hhu.%hhu.%hhu.%hhu\n",
                       buf[0], buf[1], buf[2], buf[3]);
    if (write(2, line, static_cast<size_t>(len)) != len) return 1;
    if (masked) sigprocmask(SIG_SETMASK, &saved, nullptr);
  }
}

int Spawn(long n, const char* tool, char* const argv[], bool reap) {
  struct sigaction sa = {};
  sa.sa_handler = reap ? SIG_DFL : SIG_IGN;
  sa.sa_flags = reap ? 0 : SA_NOCLDWAIT;
  sigaction(SIGCHLD, &sa, nullptr);
  char* const envp[] = {nullptr};
  int running = 0, status;
  double start = Now();
  for (long i = 0; i < n; ++i) {
    if (reap && running == 8 && waitpid(-1, &status, 0) > 0) --running;
    pid_t pid = vfork();
    if (pid == 0) {
      execve(tool, argv, envp);
      _exit(127);
    }
    if (!reap) continue;
    ++running;
    while (waitpid(-1, &status, WNOHANG) > 0) --running;
  }
  printf("%.0f\n", n / (Now() - start));
  while (reap && wait(&status) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 7 && !strcmp(argv[1], "send")) {
    return Send(argv[2], argv[3], atol(argv[4]), static_cast<uint32_t>(strtoul(argv[5], 0, 0)),
                static_cast<uint32_t>(strtoul(argv[6], 0, 0)));
  }
  if (argc == 3 && !strcmp(argv[1], "bare")) return Bare(argv[2], false);
  if (argc == 3 && !strcmp(argv[1], "masked")) return Bare(argv[2], true);
  if (argc >= 5 && !strcmp(argv[1], "spawn")) return Spawn(atol(argv[2]), argv[3], argv + 4, false);
  if (argc >= 5 && !strcmp(argv[1], "reap")) return Spawn(atol(argv[2]), argv[3], argv + 4, true);
  fprintf(stderr, "usage: see the top of bench_daemon_tools.cc\n");
  return 64;
}
