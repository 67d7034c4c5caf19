// Whether open/openat read a third argument. O_TMPFILE's value holds
// O_DIRECTORY's bit, so testing for any of its bits would read a mode that
// a directory's open never passed.
#ifndef DROPMOAT_SYS_OPEN_MODE_H_
#define DROPMOAT_SYS_OPEN_MODE_H_

#include <fcntl.h>

inline bool OpenTakesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE;
}

#endif
