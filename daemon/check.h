// Checks of what cannot fail unless the system or this program is broken:
// a failed one reports "unassert(COND) failed" and ends the process at once
// (check.cc).
#ifndef DROPMOAT_DAEMON_CHECK_H_
#define DROPMOAT_DAEMON_CHECK_H_

[[noreturn]] void CheckFailed(const char* file, int line, const char* cond);
#define UNASSERT(COND) \
  do { if (!(COND)) CheckFailed(__FILE__, __LINE__, #COND); } while (0)

#endif
