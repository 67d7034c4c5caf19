// Usage text and host notes, for ShowUsage (options.h) and its tests.
#ifndef DROPMOAT_DAEMON_USAGE_H_
#define DROPMOAT_DAEMON_USAGE_H_

extern const char kUsageText[];
extern const char kLinuxNotes[];
extern const char kBsdNotes[];

// Notes for a system by its uname sysname; "" for a system without notes.
const char* HostNotes(const char* sysname);

#endif
