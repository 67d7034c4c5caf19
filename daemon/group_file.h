// Group lookup by name from the group file itself. The C library's lookup
// needs the host's name-service modules at run time, which a static program
// cannot load.
#ifndef DROPMOAT_DAEMON_GROUP_FILE_H_
#define DROPMOAT_DAEMON_GROUP_FILE_H_

#include <sys/types.h>

extern const char* g_groupfile;  // "/etc/group"

// True with *gid set when the file at PATH has a group NAME. False with
// errno 0 when it has none, or with the error of opening or reading it.
bool FindGroupId(const char* path, const char* name, gid_t* gid);

#endif
