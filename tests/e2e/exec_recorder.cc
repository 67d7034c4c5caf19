// A stand-in for the firewall tool: writes one line to its standard output
// (the daemon's, which the tests point at a file) that shows its whole
// argument vector and its environment,
//   [iptables][-t][raw]... env=0
// and one line to its standard error (the daemon's log) with the path it
// was started by, the signal mask, the descriptors it got open and the
// ignored signals it was started with, as /proc shows them,
//   exec_recorder: path=/sbin/iptables SigBlk=fffffffe7ffbfeff fds=0,1,2 SigIgn=0000000000010000
// then exits 0.
#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The hexadecimal value of the "KEY:" line of /proc/self/status.
std::string StatusField(const std::string& status, const char* key) {
  size_t at = status.find(std::string("\n") + key + ":\t");
  if (at == std::string::npos) return "?";
  at += strlen(key) + 3;
  return status.substr(at, status.find('\n', at) - at);
}

// The descriptors open at start, in order ("0,1,2"), but the listing's own.
std::string OpenFds() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return "?";
  bool open[1024] = {};
  while (struct dirent* e = readdir(d)) {
    int fd = atoi(e->d_name);
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fd != dirfd(d) && fd < 1024) open[fd] = true;
  }
  closedir(d);
  std::string out;
  for (int fd = 0; fd < 1024; ++fd) {
    if (open[fd]) out += (out.empty() ? "" : ",") + std::to_string(fd);
  }
  return out;
}

}  // namespace

int main(int argc, char* argv[], char* envp[]) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += "[" + std::string(argv[i]) + "]";
  int envc = 0;
  std::string env;
  for (char** e = envp; *e; ++e, ++envc) env += std::string(" ") + *e;
  line += " env=" + std::to_string(envc) + env + "\n";
  bool ok = write(1, line.data(), line.size()) == static_cast<ssize_t>(line.size());

  std::string status;
  int fd = open("/proc/self/status", O_RDONLY);
  char buf[4096];
  ssize_t n;
  while (fd != -1 && (n = read(fd, buf, sizeof(buf))) > 0) status.append(buf, n);
  if (fd != -1) close(fd);
  // The kernel keeps the path given to execve, before any symbolic link in
  // it was followed.
  const char* path = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  std::string signals = std::string("exec_recorder: path=") + (path ? path : "?") + " SigBlk=" + StatusField(status, "SigBlk") +
                        " fds=" + OpenFds() + " SigIgn=" + StatusField(status, "SigIgn") + "\n";
  ok = write(2, signals.data(), signals.size()) == static_cast<ssize_t>(signals.size()) && ok;
  return ok ? 0 : 1;
}
