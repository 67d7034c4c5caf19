// Local time from TZif zone files (versions 1 to 3) and POSIX TZ rule strings.
//
// Contract: parsing fills a TzZone held in caller storage (fixed arrays, no
// heap); converting an instant reads that zone only, takes no lock and
// allocates nothing, so it may run in a signal handler. The process's own
// zone is loaded once by TzInit, from TZ, before anything depends on it.
#ifndef DROPMOAT_RUNTIME_TZ_H_
#define DROPMOAT_RUNTIME_TZ_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

// A day of the year on which a POSIX rule changes between standard time and
// daylight time.
struct TzRuleDate {
  char kind;    // 'J' day 1..365 without Feb 29, 'D' day 0..365, 'M' month rule
  int day;      // J and D: the day; M: weekday 0 (Sunday) to 6
  int week;     // M: 1 to 5 (5 = the last such weekday of the month)
  int month;    // M: 1 to 12
  int32_t secs; // local time of day of the change, may be negative or > 24h
};

// A POSIX TZ rule: "std offset [dst [offset] [,start[/time],end[/time]]]".
struct TzRule {
  int32_t std_off;  // seconds east of UTC
  int32_t dst_off;
  bool has_dst;
  TzRuleDate start, end;  // daylight time begins, ends
  char std_name[16];
  char dst_name[16];
};

constexpr int kTzMaxTimes = 2000;
constexpr int kTzMaxTypes = 256;
constexpr int kTzMaxChars = 512;

// One zone: the transition table of a TZif file and, for instants past its
// last transition, the rule of its footer.
struct TzZone {
  int timecnt;
  int typecnt;
  int64_t times[kTzMaxTimes];
  uint8_t types[kTzMaxTimes];
  int32_t utoff[kTzMaxTypes];
  uint8_t isdst[kTzMaxTypes];
  uint8_t abbr[kTzMaxTypes];  // index into chars
  char chars[kTzMaxChars];
  bool has_rule;
  TzRule rule;
};

// Parses the POSIX rule in s (the whole string). Returns false when s is not
// a rule. A daylight name without dates gets the changes of "M3.2.0,M11.1.0".
bool TzParseRule(const char* s, TzRule* rule);

// The offset east of UTC that rule gives at instant t; *isdst tells whether
// it is daylight time.
int32_t TzRuleOffset(const TzRule& rule, int64_t t, bool* isdst);

// Days since 1970-01-01 of the given civil date (month 1..12, proleptic
// Gregorian), and the civil fields of local seconds since the epoch.
int64_t TzDaysFromCivil(int64_t year, int month, int day);
void TzBreakDown(int64_t local, struct tm* tm);

// Parses a TZif file held in [p, p + n). Returns false when it is not a
// TZif file, breaks one of the format's limits, or exceeds TzZone's arrays.
bool TzParseFile(const unsigned char* p, size_t n, TzZone* zone);

// Makes zone a zone of one rule (no table), for TZ strings given directly.
void TzZoneFromRule(const TzRule& rule, TzZone* zone);

// The local time of instant t in zone: every field of *tm including tm_isdst,
// tm_gmtoff and tm_zone (which points into zone).
void TzZoneLocal(const TzZone& zone, int64_t t, struct tm* tm);

// Loads the process's zone from TZ: unset reads /etc/localtime; an
// absolute path is read as a file (under /zip: only as an entry of the
// store); a name (leading ':' skipped, legacy names mapped) is read from the
// program's store under usr/share/zoneinfo/, else from the host's
// /usr/share/zoneinfo; otherwise TZ is taken as a POSIX rule; failing
// everything the zone is UTC. Loads again only when TZ's value has changed
// since (the daemon never changes it), so after the first call it reads TZ
// and compares. Loading is not async-signal-safe.
void TzInit();

// The local time of t in the process's zone, through TzInit: while TZ stays
// as it was, async-signal-safe and allocation-free.
struct tm* TzLocalTime(time_t t, struct tm* tm);

// Maps a legacy zone name ("US/Eastern") to the name the store holds it
// under; other names are returned unchanged.
const char* TzCanonicalName(const char* name);

#endif
