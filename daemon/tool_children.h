// Firewall tools run as children of the daemon, one per ban: the shared
// machinery of the back-ends that run a command-line tool (iptables, pfctl).
#ifndef DROPMOAT_DAEMON_TOOL_CHILDREN_H_
#define DROPMOAT_DAEMON_TOOL_CHILDREN_H_

#include <cstdint>

#include "daemon/backend.h"

struct Tool {
  const char* name;  // as error lines name it
  // Runs in a vforked child, which shares the daemon's memory: execs the
  // tool for ADDR (dotted quad) and returns only when execve failed.
  void (*Exec)(const char* addr);
};

// The Backend calls of a tool back-end; SetUpTools names the tool to run.
void SetUpTools(const Tool* tool);
void StartTool(const BanRequest& r);
int ToolPollFd();
bool ToolsEnded();
void CollectTools();
void FinishTools(int millis);

#endif
