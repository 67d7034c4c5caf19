// The settings themselves. They hold no static defaults on purpose: GetOpts
// assigns the defaults when it starts, so every run begins from one place.
#include "daemon/settings.h"

const char* g_chain;
const char* g_logname;
const char* g_pidname;
const char* g_sockname;
unsigned g_sockmode;
const char* g_group;
bool g_sockmode_given;
bool g_group_given;
bool g_daemonize;
bool g_sendercreds;
SortedInts g_whitelisted;
SortedIp6s g_whitelisted6;
const char* g_firewall;
uint64_t g_bantime_ms;
const char* g_copyname;
int g_ipv6_net_len;
const char* g_recordname;
