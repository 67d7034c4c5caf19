// Priorities for the journal. A service whose standard error is a stream to
// the journal gets JOURNAL_STREAM=DEV:INODE from its service manager; while
// descriptor 2 is that stream, each line starts with the "<N>" that the
// journal reads as the line's priority (and takes off), so that a reader
// can ask for the errors alone. Anywhere else the lines stay as they are.
#ifndef DROPMOAT_LOG_JOURNAL_H_
#define DROPMOAT_LOG_JOURNAL_H_

#include <csignal>
#include <cstddef>

// Whether descriptor 2 was the journal's stream when last looked at.
extern volatile sig_atomic_t g_journal;

// Looks again at descriptor 2; called whenever another file is put there.
// Async-signal-safe.
void FindJournal();

// The priority of a log line: 3 (error) for a message that begins
// "error: ", 4 (warning) for one that begins "warning: ", else 6 (info).
// The message is the whole line (PLAIN) or what follows the first "] " of
// its first line (LOG's prefix).
int LinePriority(const char* line, size_t n);

// Writes the three bytes "<N>" of priority N (0..7) to OUT.
void PriorityPrefix(int priority, char* out);

#endif
