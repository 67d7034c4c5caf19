// hold_lock FILE: takes the write lock on byte 0 of FILE that a running
// dropmoatd holds on its pid file, writes "locked" and a newline to standard
// output, then sleeps until a signal ends it. It stands in for an old
// instance that is alive but is not (or no longer acts like) a daemon.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    fprintf(stderr, "usage: hold_lock FILE\n");
    return 64;
  }
  int fd = open(argv[1], O_RDWR | O_CREAT, 0644);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  if (fd == -1 || fcntl(fd, F_SETLKW, &fl) == -1) {
    perror("hold_lock");
    return 1;
  }
  printf("locked\n");
  fflush(stdout);
  for (;;) pause();
}
