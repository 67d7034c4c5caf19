// A descriptor of a directory that is only named in the *at calls or
// changed to with fchdir.
#ifndef DROPMOAT_DAEMON_DIR_FD_H_
#define DROPMOAT_DAEMON_DIR_FD_H_

#include <fcntl.h>

#include "sys/host.h"

// The open flags of such a descriptor: O_PATH on Linux, which needs no
// right to read the directory. The BSDs and macOS have no such flag (or
// only in their latest releases), so there the directory is opened for
// reading, which root may always do.
inline int DirFdFlags() {
  return (HostIsBsd(CurrentHost()) ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC;
}

#endif
