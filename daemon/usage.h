// Usage text and host notes, and ShowUsage, which writes them and ends the
// process.
#ifndef DROPMOAT_DAEMON_USAGE_H_
#define DROPMOAT_DAEMON_USAGE_H_

#include "sys/host.h"

extern const char kUsageText[];
extern const char kLinuxNotes[];
extern const char kBsdNotes[];

// Notes for a system by its uname sysname; "" for a system without notes.
const char* HostNotes(const char* sysname);
// Notes for a host of the system layer: Linux's, or the BSD notes for the
// BSDs and macOS.
const char* HostNotes(SysHost host);

// Writes the usage text and the notes of CurrentHost() to FD and ends the
// process at once with status RC.
[[noreturn]] void ShowUsage(int fd, int rc);

#endif
