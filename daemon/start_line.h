// The line a starting daemon logs once it is ready: what it is and how it
// was set up, so that a reader of the log sees what the lines after it
// mean.
#ifndef DROPMOAT_DAEMON_START_LINE_H_
#define DROPMOAT_DAEMON_START_LINE_H_

#include <string>

// "dropmoatd VERSION started: back-end NAME, socket PATH (mode M, group
// G), ..." with the options that change what is banned or logged.
std::string StartLine();
void LogStart();

#endif
