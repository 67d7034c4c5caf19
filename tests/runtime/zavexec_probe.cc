// zavexec_probe PROGRAM ARGS...: executes PROGRAM as the daemon's run time
// does (execve, then the loaders of runtime/zavexec.h for a refused image),
// built for each processor the daemon is. Exits 127 when nothing ran it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/zavexec.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: zavexec_probe PROGRAM [ARG...]\n", stderr);
    return 64;
  }
  execve(argv[1], argv + 1, environ);
  ZavExecFallback(argv[1], argv + 1, environ, errno, execve);
  std::perror(argv[1]);
  return 127;
}
