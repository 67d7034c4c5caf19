// TZif zone files, versions 1 to 3. A version 1 file holds 32-bit transition
// times only; later versions repeat the data with 64-bit times after the
// first block and end with a footer line holding the POSIX rule for instants
// past the table. We read the 64-bit block when there is one.
#include <cstring>

#include "runtime/tz.h"

namespace {

// Header fields after "TZif" and the version byte and 15 reserved bytes.
enum : size_t {
  kHdrVersion = 4,
  kHdrCounts = 20,  // isutcnt isstdcnt leapcnt timecnt typecnt charcnt
  kHdrSize = 44,
};

uint32_t Get32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int64_t Get64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t)Get32(p) << 32 | Get32(p + 4));
}

struct Counts {
  uint64_t isut, isstd, leap, time, type, chars;
};

// The size of the data block that follows a header with counts c, for
// transition times of tsize bytes; 0 when a count breaks the format's rules.
uint64_t BlockSize(const Counts& c, uint64_t tsize) {
  if (c.type == 0 || c.chars == 0) return 0;
  if (c.isut != 0 && c.isut != c.type) return 0;
  if (c.isstd != 0 && c.isstd != c.type) return 0;
  return c.time * (tsize + 1) + c.type * 6 + c.chars + c.leap * (tsize + 4) +
         c.isstd + c.isut;
}

bool ReadHeader(const unsigned char* p, size_t n, size_t at, Counts* c,
                char* version) {
  if (at > n || n - at < kHdrSize) return false;
  const unsigned char* h = p + at;
  if (memcmp(h, "TZif", 4) != 0) return false;
  *version = static_cast<char>(h[kHdrVersion]);
  const unsigned char* k = h + kHdrCounts;
  *c = {Get32(k), Get32(k + 4), Get32(k + 8), Get32(k + 12), Get32(k + 16),
        Get32(k + 20)};
  return true;
}

}  // namespace

bool TzParseFile(const unsigned char* p, size_t n, TzZone* z) {
  Counts c;
  char version;
  if (!ReadHeader(p, n, 0, &c, &version)) return false;
  if (version != 0 && version != '2' && version != '3') return false;
  uint64_t tsize = 4;
  size_t at = 0;
  uint64_t block = BlockSize(c, 4);
  if (block == 0 || block > n - kHdrSize) return false;
  if (version != 0) {
    at = kHdrSize + block;
    char v2;
    if (!ReadHeader(p, n, at, &c, &v2)) return false;
    tsize = 8;
    block = BlockSize(c, 8);
    if (block == 0 || block > n - at - kHdrSize) return false;
  }
  if (c.time > kTzMaxTimes || c.type > kTzMaxTypes || c.chars > kTzMaxChars) {
    return false;
  }
  const unsigned char* d = p + at + kHdrSize;
  z->timecnt = static_cast<int>(c.time);
  z->typecnt = static_cast<int>(c.type);
  for (uint64_t i = 0; i < c.time; ++i) {
    const unsigned char* t = d + i * tsize;
    z->times[i] = tsize == 8 ? Get64(t) : static_cast<int32_t>(Get32(t));
    if (i > 0 && z->times[i] <= z->times[i - 1]) return false;
  }
  d += c.time * tsize;
  for (uint64_t i = 0; i < c.time; ++i) {
    if (d[i] >= c.type) return false;
    z->types[i] = d[i];
  }
  d += c.time;
  for (uint64_t i = 0; i < c.type; ++i) {
    const unsigned char* t = d + i * 6;
    int32_t off = static_cast<int32_t>(Get32(t));
    // Offsets beyond a day either way are nonsense (and -2^31 is forbidden).
    if (off < -89999 || off > 93599 || t[4] > 1 || t[5] >= c.chars) return false;
    z->utoff[i] = off;
    z->isdst[i] = t[4];
    z->abbr[i] = t[5];
  }
  d += c.type * 6;
  memcpy(z->chars, d, c.chars);
  if (z->chars[c.chars - 1] != '\0') return false;
  z->has_rule = false;
  if (version == 0) return true;
  // The footer: "\n" rule "\n". An empty rule means none.
  const unsigned char* f = p + at + kHdrSize + block;
  size_t left = n - (at + kHdrSize + block);
  if (left < 2 || f[0] != '\n') return false;
  const unsigned char* end =
      static_cast<const unsigned char*>(memchr(f + 1, '\n', left - 1));
  if (!end) return false;
  size_t len = end - (f + 1);
  if (len == 0) return true;
  char rule[64];
  if (len >= sizeof(rule)) return false;
  memcpy(rule, f + 1, len);
  rule[len] = '\0';
  if (memchr(rule, '\0', len)) return false;
  if (!TzParseRule(rule, &z->rule)) return false;
  z->has_rule = true;
  return true;
}

void TzZoneFromRule(const TzRule& rule, TzZone* z) {
  z->timecnt = 0;
  z->typecnt = 0;
  z->has_rule = true;
  z->rule = rule;
}

void TzZoneLocal(const TzZone& z, int64_t t, struct tm* tm) {
  int32_t off;
  bool dst;
  const char* name;
  if (z.has_rule && (z.timecnt == 0 || t >= z.times[z.timecnt - 1])) {
    off = TzRuleOffset(z.rule, t, &dst);
    name = dst ? z.rule.dst_name : z.rule.std_name;
  } else if (z.typecnt == 0) {
    off = 0, dst = false, name = "UTC";
  } else {
    int type = 0;
    if (z.timecnt > 0 && t >= z.times[0]) {
      // The last transition at or before t.
      int lo = 0, hi = z.timecnt;
      while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (z.times[mid] <= t) lo = mid; else hi = mid;
      }
      type = z.types[lo];
    }
    off = z.utoff[type];
    dst = z.isdst[type];
    name = z.chars + z.abbr[type];
  }
  TzBreakDown(t + off, tm);
  tm->tm_isdst = dst;
  tm->tm_gmtoff = off;
  tm->tm_zone = name;
}
