// POSIX TZ rules: parsing "std offset [dst [offset] [,start[/time],end[/time]]]"
// and evaluating one at an instant, with the civil-calendar arithmetic both
// the rule and the table lookup need.
#include <cstring>

#include "runtime/tz.h"

namespace {

constexpr int64_t kDay = 86400;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int MonthDays(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A zone name: three or more letters, or "<...>" holding letters, digits,
// '+' and '-'.
bool ParseName(const char** sp, char* out, size_t cap) {
  const char* s = *sp;
  size_t n = 0;
  if (*s == '<') {
    ++s;
    while (*s && *s != '>') {
      char c = *s;
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                (c >= '0' && c <= '9') || c == '+' || c == '-';
      if (!ok || n + 1 >= cap) return false;
      out[n++] = *s++;
    }
    if (*s != '>') return false;
    ++s;
  } else {
    while ((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z')) {
      if (n + 1 >= cap) return false;
      out[n++] = *s++;
    }
  }
  if (n < 3) return false;
  out[n] = '\0';
  *sp = s;
  return true;
}

bool ParseNumber(const char** sp, int lo, int hi, int* v) {
  const char* s = *sp;
  if (*s < '0' || *s > '9') return false;
  int n = 0;
  while (*s >= '0' && *s <= '9') {
    n = n * 10 + (*s++ - '0');
    if (n > hi) return false;
  }
  if (n < lo) return false;
  *v = n;
  *sp = s;
  return true;
}

// [+-]hh[:mm[:ss]], hours up to max_hours; returns seconds with the sign.
bool ParseClock(const char** sp, int max_hours, int32_t* secs) {
  const char* s = *sp;
  int sign = 1;
  if (*s == '+' || *s == '-') sign = *s++ == '-' ? -1 : 1;
  int h, m = 0, sec = 0;
  if (!ParseNumber(&s, 0, max_hours, &h)) return false;
  if (*s == ':') {
    ++s;
    if (!ParseNumber(&s, 0, 59, &m)) return false;
    if (*s == ':') {
      ++s;
      if (!ParseNumber(&s, 0, 59, &sec)) return false;
    }
  }
  *secs = sign * (h * 3600 + m * 60 + sec);
  *sp = s;
  return true;
}

bool ParseDate(const char** sp, TzRuleDate* d) {
  const char* s = *sp;
  d->day = d->week = d->month = 0;
  if (*s == 'J') {
    ++s;
    d->kind = 'J';
    if (!ParseNumber(&s, 1, 365, &d->day)) return false;
  } else if (*s == 'M') {
    ++s;
    d->kind = 'M';
    if (!ParseNumber(&s, 1, 12, &d->month) || *s++ != '.') return false;
    if (!ParseNumber(&s, 1, 5, &d->week) || *s++ != '.') return false;
    if (!ParseNumber(&s, 0, 6, &d->day)) return false;
  } else {
    d->kind = 'D';
    if (!ParseNumber(&s, 0, 365, &d->day)) return false;
  }
  d->secs = 2 * 3600;
  if (*s == '/') {
    ++s;
    // Version 3 files allow -167 to 167 hours here.
    if (!ParseClock(&s, 167, &d->secs)) return false;
  }
  *sp = s;
  return true;
}

// Day of the year (0-based) on which date d falls in year y.
int64_t YearDay(const TzRuleDate& d, int64_t y) {
  if (d.kind == 'J') return d.day - 1 + (IsLeap(y) && d.day >= 60 ? 1 : 0);
  if (d.kind == 'D') return d.day;
  int64_t first = TzDaysFromCivil(y, d.month, 1);
  int64_t wday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  int64_t mday = (d.day - wday + 7) % 7 + 1 + 7 * (d.week - 1);
  while (mday > MonthDays(y, d.month)) mday -= 7;
  return first + mday - 1 - TzDaysFromCivil(y, 1, 1);
}

// The instant at which date d of year y arrives, with off in effect before.
int64_t ChangeAt(const TzRuleDate& d, int64_t y, int32_t off) {
  return (TzDaysFromCivil(y, 1, 1) + YearDay(d, y)) * kDay + d.secs - off;
}

}  // namespace

int64_t TzDaysFromCivil(int64_t y, int m, int d) {
  // Counts years from March so that the leap day ends the year.
  y -= m <= 2;
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void TzBreakDown(int64_t local, struct tm* tm) {
  int64_t days = FloorDiv(local, kDay);
  int64_t secs = local - days * kDay;
  tm->tm_hour = static_cast<int>(secs / 3600);
  tm->tm_min = static_cast<int>(secs / 60 % 60);
  tm->tm_sec = static_cast<int>(secs % 60);
  tm->tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  int64_t z = days + 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int mon = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yoe + era * 400 + (mon <= 2);
  tm->tm_mday = mday;
  tm->tm_mon = mon - 1;
  tm->tm_year = static_cast<int>(year - 1900);
  tm->tm_yday = static_cast<int>(days - TzDaysFromCivil(year, 1, 1));
}

bool TzParseRule(const char* s, TzRule* r) {
  memset(r, 0, sizeof(*r));
  if (!ParseName(&s, r->std_name, sizeof(r->std_name))) return false;
  int32_t west;
  if (!ParseClock(&s, 24, &west)) return false;
  r->std_off = -west;
  if (*s == '\0') return true;
  if (!ParseName(&s, r->dst_name, sizeof(r->dst_name))) return false;
  r->has_dst = true;
  r->dst_off = r->std_off + 3600;
  if (*s != ',' && *s != '\0') {
    if (!ParseClock(&s, 24, &west)) return false;
    r->dst_off = -west;
  }
  if (*s == '\0') {
    const char* us = "M3.2.0,M11.1.0";
    ParseDate(&us, &r->start);
    ++us;
    ParseDate(&us, &r->end);
    return true;
  }
  if (*s++ != ',' || !ParseDate(&s, &r->start)) return false;
  if (*s++ != ',' || !ParseDate(&s, &r->end)) return false;
  return *s == '\0';
}

int32_t TzRuleOffset(const TzRule& r, int64_t t, bool* isdst) {
  *isdst = false;
  if (!r.has_dst) return r.std_off;
  // The latest change at or before t, among the changes of the years around
  // t's, decides; looking at the neighbouring years makes rules whose
  // changes cross a new year (or last all year) come out right.
  struct tm utc;
  TzBreakDown(t, &utc);
  int64_t year = utc.tm_year + 1900LL;
  int64_t best = INT64_MIN;
  bool dst = false;
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    int64_t on = ChangeAt(r.start, y, r.std_off);
    int64_t off = ChangeAt(r.end, y, r.dst_off);
    // A start equal to the previous year's end means daylight time all year.
    if (off <= t && off > best) best = off, dst = false;
    if (on <= t && on >= best) best = on, dst = true;
  }
  *isdst = dst;
  return dst ? r.dst_off : r.std_off;
}
