// A stand-in for the firewall tool: writes one line to its standard output
// (the daemon's, which the tests point at a file) that shows its whole
// argument vector and its environment, then exits 0.
//   [iptables][-t][raw]... env=0
#include <unistd.h>

#include <string>

int main(int argc, char* argv[], char* envp[]) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += "[" + std::string(argv[i]) + "]";
  int envc = 0;
  std::string env;
  for (char** e = envp; *e; ++e, ++envc) env += std::string(" ") + *e;
  line += " env=" + std::to_string(envc) + env + "\n";
  return write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
