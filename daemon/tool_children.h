// Firewall tools run as children of the daemon, one per ban: the shared
// machinery of the back-ends that run a command-line tool (iptables, pfctl).
#ifndef DROPMOAT_DAEMON_TOOL_CHILDREN_H_
#define DROPMOAT_DAEMON_TOOL_CHILDREN_H_

#include <cstdint>

#include "daemon/backend.h"

struct Tool {
  const char* name;   // as error lines name it
  const char* name6;  // the same for IPv6 bans (ip6tables runs for iptables)
  // Runs in a vforked child, which shares the daemon's memory: execs the
  // tool for ADDR (the text of an address of FAMILY, AF_INET or AF_INET6)
  // and returns only when execve failed.
  void (*Exec)(int family, const char* addr);
};

// The Backend calls of a tool back-end; SetUpTools names the tool to run.
void SetUpTools(const Tool* tool);
void StartTool(const BanRequest& r);
int ToolPollFd();
bool ToolsEnded();
void CollectTools();
void FinishTools(int millis);

#endif
