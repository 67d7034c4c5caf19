// The process's own zone, chosen by TZ and loaded once. Everything lives in
// static storage so that converting an instant later is a pure read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "runtime/tz.h"
#include "runtime/zipstore.h"

namespace {

TzZone g_zone;
volatile bool g_zone_ready;
// The TZ value the zone was loaded for, so that a change is noticed (as the C
// library's conversion notices it); the daemon never changes it.
bool g_loaded_unset;
char g_loaded_tz[1024];
unsigned char g_file[65536];  // zone file bytes while parsing

// Names kept for compatibility with older settings, mapped to the zone the
// store holds under its current name.
const char* const kLegacy[][2] = {
    {"US/Eastern", "America/New_York"},
    {"US/Central", "America/Chicago"},
    {"US/Mountain", "America/Denver"},
    {"US/Pacific", "America/Los_Angeles"},
    {"US/Alaska", "America/Anchorage"},
    {"US/Hawaii", "Pacific/Honolulu"},
    {"US/Arizona", "America/Phoenix"},
    {"Canada/Atlantic", "America/Halifax"},
    {"Canada/Newfoundland", "America/St_Johns"},
    {"Mexico/General", "America/Mexico_City"},
    {"Brazil/East", "America/Sao_Paulo"},
    {"Chile/Continental", "America/Santiago"},
    {"America/Buenos_Aires", "America/Argentina/Buenos_Aires"},
    {"Asia/Calcutta", "Asia/Kolkata"},
    {"Asia/Dacca", "Asia/Dhaka"},
    {"Japan", "Asia/Tokyo"},
    {"PRC", "Asia/Shanghai"},
    {"ROC", "Asia/Taipei"},
    {"ROK", "Asia/Seoul"},
    {"Hongkong", "Asia/Hong_Kong"},
    {"Singapore", "Asia/Singapore"},
    {"Iran", "Asia/Tehran"},
    {"Israel", "Asia/Jerusalem"},
    {"Turkey", "Europe/Istanbul"},
    {"Asia/Istanbul", "Europe/Istanbul"},
    {"Eire", "Europe/Dublin"},
    {"Egypt", "Africa/Cairo"},
    {"NZ", "Pacific/Auckland"},
    {"NZ-CHAT", "Pacific/Chatham"},
    {"Australia/ACT", "Australia/Sydney"},
    {"Australia/NSW", "Australia/Sydney"},
    {"Australia/Canberra", "Australia/Sydney"},
    {"Australia/Victoria", "Australia/Melbourne"},
    {"Australia/West", "Australia/Perth"},
    {"Australia/South", "Australia/Adelaide"},
    {"Australia/Queensland", "Australia/Brisbane"},
    {"UTC", "Etc/UTC"},
    {"UCT", "Etc/UTC"},
    {"Etc/UCT", "Etc/UTC"},
    {"Universal", "Etc/UTC"},
    {"Etc/Universal", "Etc/UTC"},
    {"Zulu", "Etc/UTC"},
    {"Etc/Zulu", "Etc/UTC"},
    {"GMT0", "Etc/GMT"},
    {"GMT+0", "Etc/GMT"},
    {"GMT-0", "Etc/GMT"},
    {"Greenwich", "Etc/GMT"},
    {"Etc/GMT0", "Etc/GMT"},
    {"Etc/GMT+0", "Etc/GMT"},
    {"Etc/GMT-0", "Etc/GMT"},
    {"Etc/Greenwich", "Etc/GMT"},
};

bool LoadFile(const char* path) {
  // Paths under /zip name entries of the program's store and nothing else:
  // an entry the store lacks is not looked for on the host.
  if (ZipIsStorePath(path)) {
    long stored = ZipReadPath(path, g_file, sizeof(g_file));
    return stored >= 0 && TzParseFile(g_file, static_cast<size_t>(stored), &g_zone);
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t n = 0;
  while (n < sizeof(g_file)) {
    ssize_t got = read(fd, g_file + n, sizeof(g_file) - n);
    if (got < 0) {
      close(fd);
      return false;
    }
    if (got == 0) break;
    n += static_cast<size_t>(got);
  }
  close(fd);
  return TzParseFile(g_file, n, &g_zone);
}

bool LoadNamed(const char* name) {
  char path[1100];
  const char* canon = TzCanonicalName(name);
  size_t len = strlen(canon);
  if (len > 1000) return false;
  memcpy(path, "/zip/usr/share/zoneinfo/", 24);
  memcpy(path + 24, canon, len + 1);
  if (LoadFile(path)) return true;
  // No store (a plain build) or not in it: the host's own zone files.
  if (strstr(canon, "..")) return false;
  return LoadFile(path + 4);
}

void LoadUtc() {
  TzRule utc;
  TzParseRule("UTC0", &utc);
  TzZoneFromRule(utc, &g_zone);
}

}  // namespace

const char* TzCanonicalName(const char* name) {
  for (const auto& row : kLegacy) {
    if (!strcmp(name, row[0])) return row[1];
  }
  return name;
}

namespace {

// Whether the zone loaded is the one TZ names now. Only as much of TZ as
// was kept is compared: a longer value would otherwise never match and be
// loaded again at every conversion, in a signal handler too.
bool Current(const char* tz) {
  if (!g_zone_ready) return false;
  if (!tz) return g_loaded_unset;
  return !g_loaded_unset && strncmp(tz, g_loaded_tz, sizeof(g_loaded_tz) - 1) == 0;
}

void Load(const char* tz) {
  g_zone_ready = false;
  g_loaded_unset = !tz;
  if (tz) {
    strncpy(g_loaded_tz, tz, sizeof(g_loaded_tz) - 1);
    g_loaded_tz[sizeof(g_loaded_tz) - 1] = '\0';
  }
  bool ok;
  if (!tz) {
    ok = LoadFile("/etc/localtime");
  } else {
    if (*tz == ':') ++tz;
    if (*tz == '/') {
      ok = LoadFile(tz);
    } else {
      ok = *tz && LoadNamed(tz);
      TzRule rule;
      if (!ok && *tz && TzParseRule(tz, &rule)) {
        TzZoneFromRule(rule, &g_zone);
        ok = true;
      }
    }
  }
  if (!ok) LoadUtc();
  g_zone_ready = true;
}

}  // namespace

void TzInit() {
  const char* tz = getenv("TZ");
  if (!Current(tz)) Load(tz);
}

struct tm* TzLocalTime(time_t t, struct tm* tm) {
  TzInit();
  TzZoneLocal(g_zone, t, tm);
  return tm;
}
