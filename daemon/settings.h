// Process-wide settings of the daemon. GetOpts fills them once at start-up;
// every later step only reads them.
#ifndef DROPMOAT_DAEMON_SETTINGS_H_
#define DROPMOAT_DAEMON_SETTINGS_H_

#include <cstdint>

#include "daemon/sortedints.h"
#include "daemon/sortedip6s.h"

extern const char* g_chain;     // iptables chain for new rules
extern const char* g_logname;   // log file, or nullptr for none
extern const char* g_pidname;   // pid file, or nullptr for none
extern const char* g_sockname;  // socket file
extern unsigned g_sockmode;     // permission bits of the socket file, <= 0777
extern const char* g_group;     // socket group (number or name), or nullptr
// -M and -G were given: else a successor keeps the replaced socket's mode
// and group (ban_socket.h).
extern bool g_sockmode_given;
extern bool g_group_given;
extern bool g_daemonize;        // background mode
extern bool g_sendercreds;      // log each request's sender (SO_PASSCRED)
extern SortedInts g_whitelisted;  // addresses never banned
extern SortedIp6s g_whitelisted6;  // IPv6 addresses never banned
extern const char* g_firewall;  // back-end named by -B, or nullptr to probe
extern uint64_t g_bantime_ms;   // how long a set element lasts, 0 for ever
extern const char* g_copyname;  // socket that gets a copy of each new ban, or nullptr
extern int g_ipv6_net_len;      // -N: IPv6 bans cover their network this long; 0: none
extern const char* g_recordname;  // the set back-end's record of bans, or nullptr

#endif
