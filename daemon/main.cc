// dropmoatd: bans IPv4 addresses sent to a local datagram socket.
#include "daemon/lifecycle.h"
#include "daemon/options.h"

int main(int argc, char* argv[]) {
  CloseInheritedFds();
  GetOpts(argc, argv);
  RequireRoot();
  return 0;
}
