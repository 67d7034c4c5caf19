// libFuzzer target: the TZif reader and the POSIX rule parser over arbitrary
// bytes, then conversions at instants across the whole range of the table.
#include <cstdlib>
#include <cstring>

#include "runtime/tz.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  static TzZone zone;
  unsigned char* copy = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (size) memcpy(copy, data, size);
  static const int64_t kInstants[] = {
      INT64_MIN / 2, -2177452800, -1, 0, 1, 1700000000, 4133980800, INT64_MAX / 2,
  };
  struct tm tm;
  if (TzParseFile(copy, size, &zone)) {
    for (int64_t t : kInstants) TzZoneLocal(zone, t, &tm);
    for (int i = 0; i < zone.timecnt && i < 64; ++i) TzZoneLocal(zone, zone.times[i], &tm);
  }
  // The same bytes as a rule string.
  char rule[80];
  size_t n = size < sizeof(rule) - 1 ? size : sizeof(rule) - 1;
  memcpy(rule, data, n);
  rule[n] = '\0';
  TzRule r;
  if (TzParseRule(rule, &r)) {
    TzZoneFromRule(r, &zone);
    for (int64_t t : kInstants) TzZoneLocal(zone, t, &tm);
  }
  free(copy);
  return 0;
}
