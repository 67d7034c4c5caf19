// Command line of the daemon: defaults first, then the options in order.
#ifndef DROPMOAT_DAEMON_OPTIONS_H_
#define DROPMOAT_DAEMON_OPTIONS_H_

void GetOpts(int argc, char* argv[]);

#endif
