// The sharing process's log: one line on standard error per call, which the
// service's journal stamps with the time.
#ifndef DROPMOAT_SHARE_SAY_H_
#define DROPMOAT_SHARE_SAY_H_

// printf's FORMAT, the newline added; a line too long is cut.
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
