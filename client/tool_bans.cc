#include "client/tool_bans.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/pf_table.h"
#include "iptext/ip_text.h"

namespace {

// The daemon adds a rule for every ban it starts, and one that restarted
// knows nothing of the rules before it: an address may have several. Each
// goes; the bound only keeps a tool that never stops answering "yes" from
// holding the client for ever.
constexpr int kMaxRules = 1000;

const char* FirstExecutable(const char* a, const char* b) {
  if (access(a, X_OK) == 0) return a;
  if (b && access(b, X_OK) == 0) return b;
  return nullptr;
}

// Runs PATH with ARGV and no environment, standard input (and with QUIET
// standard output and error) on /dev/null, and waits for it: its exit
// status, or -1 when it could not be started or was killed (said).
int Run(const char* path, const char* const* argv, bool quiet) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  char* const empty_env[] = {nullptr};
  pid_t pid;
  int err = posix_spawn(&pid, path, &fa, nullptr, const_cast<char* const*>(argv), empty_env);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    fprintf(stderr, "dropmoat: unban: could not start %s: %s\n", path, strerror(err));
    return -1;
  }
  int status;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) {
      fprintf(stderr, "dropmoat: unban: waitpid(%s) failed: %s\n", path, strerror(errno));
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  fprintf(stderr, "dropmoat: unban: %s ended by signal %d\n", path, WTERMSIG(status));
  return -1;
}

int Failed(const char* tool, const char* what, const char* text, int status) {
  if (status >= 0) {
    fprintf(stderr, "dropmoat: unban: %s %s for %s exited with status %d\n", tool, what, text,
            status);
  }
  return -1;
}

// Every rule "-s TEXT -j DROP" in CHAIN of the raw table: how many went,
// or -1. -C asks first, so that an address without a rule costs no error
// message of the tool. Its status 1 is "no such rule" (also "no such
// chain"), 3 a raw table that was never made: no rule either way.
int LiftRules(const char* path, const char* tool, const char* text, const char* chain) {
  int lifted = 0;
  for (; lifted < kMaxRules; ++lifted) {
    const char* check[] = {tool, "-w", "5", "-t", "raw", "-C", chain, "-s", text, "-j", "DROP",
                           nullptr};
    int rc = Run(path, check, true);
    if (rc == 1 || rc == 3) break;
    if (rc != 0) return Failed(tool, "-C", text, rc);
    const char* del[] = {tool, "-w", "5", "-t", "raw", "-D", chain, "-s", text, "-j", "DROP",
                         nullptr};
    rc = Run(path, del, false);
    if (rc != 0) return Failed(tool, "-D", text, rc);
  }
  return lifted;
}

// Whether pf's table badhosts holds exactly the entry ADDR/PREFIX_LEN: 1,
// 0, or -1 when pfctl failed. "-T test" will not do: it answers whether an
// address falls inside any entry, so an address of a banned network looks
// banned and a network cannot be asked at all. "-T show" lists the
// entries; a table that was never made is refused (status 1) and holds
// nothing. Lines are matched as they come, so a big table costs no memory.
int PfHoldsEntry(const char* path, const unsigned char* addr, size_t len, unsigned prefix_len) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    fprintf(stderr, "dropmoat: unban: pipe failed: %s\n", strerror(errno));
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"pfctl", "-t", "badhosts", "-T", "show", nullptr};
  char* const empty_env[] = {nullptr};
  pid_t pid;
  int err = posix_spawn(&pid, path, &fa, nullptr, const_cast<char* const*>(argv), empty_env);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (err != 0) {
    close(out[0]);
    fprintf(stderr, "dropmoat: unban: could not start %s: %s\n", path, strerror(err));
    return -1;
  }
  bool found = false;
  char line[256];
  size_t used = 0;
  bool overlong = false;  // the rest of a line too long to be an entry
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        if (used + 1 < sizeof(line)) {
          line[used++] = buf[i];
        } else {
          overlong = true;
        }
        continue;
      }
      line[used] = '\0';
      if (!overlong && PfLineIsEntry(line, addr, len, prefix_len)) found = true;
      used = 0;
      overlong = false;
    }
  }
  if (used > 0 && !overlong) {
    line[used] = '\0';
    if (PfLineIsEntry(line, addr, len, prefix_len)) found = true;
  }
  close(out[0]);
  int status;
  while (waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) {
      fprintf(stderr, "dropmoat: unban: waitpid(%s) failed: %s\n", path, strerror(errno));
      return -1;
    }
  }
  if (!WIFEXITED(status)) {
    fprintf(stderr, "dropmoat: unban: %s ended by signal %d\n", path, WTERMSIG(status));
    return -1;
  }
  if (WEXITSTATUS(status) == 1) return 0;
  if (WEXITSTATUS(status) != 0) return Failed("pfctl", "-T show", "badhosts", WEXITSTATUS(status));
  return found ? 1 : 0;
}

// TEXT's entry of pf's table badhosts: 1 when it went, 0 when there was
// none, -1.
int LiftPfEntry(const char* path, const char* text, const unsigned char* addr, size_t len,
                unsigned prefix_len) {
  int held = PfHoldsEntry(path, addr, len, prefix_len);
  if (held <= 0) return held;
  // pfctl tells on standard error how many it deleted, also for one.
  const char* del[] = {"pfctl", "-t", "badhosts", "-T", "delete", text, nullptr};
  int rc = Run(path, del, true);
  if (rc != 0) return Failed("pfctl", "-T delete", text, rc);
  return 1;
}

}  // namespace

BanTools FindBanTools() {
  BanTools t;
  t.iptables = FirstExecutable("/sbin/iptables", "/usr/sbin/iptables");
  t.ip6tables = FirstExecutable("/sbin/ip6tables", "/usr/sbin/ip6tables");
  t.pfctl = FirstExecutable("/sbin/pfctl", nullptr);
  return t;
}

bool HasBanTool(const BanTools& t) {
  return t.iptables || t.ip6tables || t.pfctl;
}

ToolLift LiftToolBans(const BanTools& t, const unsigned char* addr, size_t len,
                      unsigned prefix_len, const char* chain) {
  // Room for the address, a slash and three digits.
  char text[kIpTextSize + 4];
  IpText(addr, len, text, kIpTextSize);
  if (prefix_len < len * 8) {
    size_t at = strlen(text);
    snprintf(text + at, sizeof(text) - at, "/%u", prefix_len);
  }
  const char* path = len == 16 ? t.ip6tables : t.iptables;
  const char* tool = len == 16 ? "ip6tables" : "iptables";
  bool held = false, failed = false;
  if (path) {
    int n = LiftRules(path, tool, text, chain);
    held = n > 0;
    failed = n < 0;
  }
  if (t.pfctl) {
    int n = LiftPfEntry(t.pfctl, text, addr, len, prefix_len);
    held = held || n > 0;
    failed = failed || n < 0;
  }
  if (failed) return kToolFailed;
  return held ? kToolLifted : kToolNone;
}
