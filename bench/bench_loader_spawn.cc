// Helper of bench_loader.sh: starts a program many times and reports the
// cost of one start.
//   bench_loader_spawn N ROUNDS PROG [ARG...] -- ALT [ARG...]
// runs ROUNDS rounds; in each it starts N times the first command, then N
// times the second (fork, execve with an empty environment, wait), so both
// see the same machine. Prints the best round of each, in microseconds per
// start: "FIRST SECOND". The programs' standard output is /dev/null.
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Microseconds per start of argv[0] over n starts, or -1 if one failed.
double Round(long n, char** argv) {
  char* envp[] = {nullptr};
  double t0 = Now();
  for (long i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      // What a program prints would only measure the terminal.
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
      execve(argv[0], argv, envp);
      _exit(127);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  }
  return (Now() - t0) * 1e6 / n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: bench_loader_spawn N ROUNDS PROG [ARG...] -- ALT [ARG...]\n");
    return 64;
  }
  long n = std::atol(argv[1]), rounds = std::atol(argv[2]);
  char** first = argv + 3;
  char** second = nullptr;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      argv[i] = nullptr;
      second = argv + i + 1;
      break;
    }
  }
  if (!second || !*second || n <= 0 || rounds <= 0) return 64;
  double best1 = 1e30, best2 = 1e30;
  for (long r = 0; r < rounds; ++r) {
    double a = Round(n, first), b = Round(n, second);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "bench_loader_spawn: a start failed\n");
      return 1;
    }
    if (a < best1) best1 = a;
    if (b < best2) best2 = b;
  }
  std::printf("%.1f %.1f\n", best1, best2);
  return 0;
}
