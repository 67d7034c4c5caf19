// send_dgram PATH SIZE: sends one datagram of SIZE bytes (each 0x7f) to the
// Unix-domain datagram socket at PATH. The client only ever sends 4 bytes;
// the daemon's handling of other sizes needs this.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char* argv[]) {
  if (argc != 3) {
    fprintf(stderr, "usage: send_dgram PATH SIZE\n");
    return 64;
  }
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (strlen(argv[1]) >= sizeof(addr.sun_path)) return 64;
  strcpy(addr.sun_path, argv[1]);
  std::vector<char> data(static_cast<size_t>(atoi(argv[2])), 0x7f);
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd == -1 || sendto(fd, data.data(), data.size(), 0,
                         reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == -1) {
    perror("send_dgram");
    return 1;
  }
  return 0;
}
