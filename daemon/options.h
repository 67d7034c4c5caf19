// Command line of the daemon: defaults, option parsing, usage text.
#ifndef DROPMOAT_DAEMON_OPTIONS_H_
#define DROPMOAT_DAEMON_OPTIONS_H_

#include <cstdint>

void GetOpts(int argc, char* argv[]);
[[noreturn]] void ShowUsage(int fd, int rc);
// Address in host order (0..4294967295), or -1 when the text is no address.
int64_t ParseIp(const char* s, int64_t n);
// The -M reading: octal, saturated to 64 bits, masked to 0777.
unsigned ParseMode(const char* s);

#endif
