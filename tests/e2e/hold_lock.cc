// hold_lock [-r] FILE: takes the write lock on byte 0 of FILE that a running
// dropmoatd holds on its pid file, writes "locked" and a newline to standard
// output, then sleeps until a signal ends it. It stands in for an old
// instance that is alive but is not (or no longer acts like) a daemon.
// With -r: a read lock on the whole file, as anyone who may read it can take.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  bool shared = argc == 3 && argv[1][0] == '-' && argv[1][1] == 'r';
  if (argc != 2 && !shared) {
    fprintf(stderr, "usage: hold_lock [-r] FILE\n");
    return 64;
  }
  const char* path = argv[argc - 1];
  int fd = shared ? open(path, O_RDONLY) : open(path, O_RDWR | O_CREAT, 0644);
  struct flock fl = {};
  fl.l_type = shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = shared ? 0 : 1;
  if (fd == -1 || fcntl(fd, F_SETLKW, &fl) == -1) {
    perror("hold_lock");
    return 1;
  }
  printf("locked\n");
  fflush(stdout);
  for (;;) pause();
}
