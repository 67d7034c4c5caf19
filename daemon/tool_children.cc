#include "daemon/tool_children.h"

#include <csignal>
#include <unistd.h>

#include "daemon/backend.h"
#include "daemon/format_ip.h"
#include "daemon/log.h"

namespace {

const Tool* g_tool;

}  // namespace

void SetUpTools(const Tool* tool) {
  g_tool = tool;
  // The kernel discards finished children, so none is left as a zombie.
  struct sigaction sa = {};
  sa.sa_handler = SIG_IGN;
  sa.sa_flags = SA_NOCLDWAIT;
  sigemptyset(&sa.sa_mask);
  UNASSERT(!sigaction(SIGCHLD, &sa, 0));
}

void StartTool(uint32_t ip) {
  // The child shares our memory until it execs, so it only execs and,
  // failing that, _exits; the address is formatted before, so that no
  // function of ours but the tool's Exec runs in the child.
  const char* addr = FormatIp(ip);
  if (vfork() == 0) {
    g_tool->Exec(addr);
    _exit(127);
  }
  ReportBanStarted(ip);
}

int ToolPollFd() {
  return -1;
}

bool ToolsEnded() {
  return false;
}

void CollectTools() {}

void FinishTools(int) {}
