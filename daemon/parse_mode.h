// The -M reader (parse_mode.cc).
#ifndef DROPMOAT_DAEMON_PARSE_MODE_H_
#define DROPMOAT_DAEMON_PARSE_MODE_H_

// The -M reading: octal, saturated to 64 bits, masked to 0777.
unsigned ParseMode(const char* s);

#endif
