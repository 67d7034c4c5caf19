// Zip store reader over a byte range. Fields are assembled byte by byte,
// little-endian; every bound is compared in 64-bit arithmetic written so
// that the comparison itself cannot overflow.
#include "runtime/zipstore.h"

#include <zlib.h>

#include <cstring>

namespace {

// End of central directory record.
enum : uint64_t {
  kEocdDisk = 4,
  kEocdCdirDisk = 6,
  kEocdDiskCount = 8,
  kEocdCount = 10,
  kEocdCdirSize = 12,
  kEocdCdirOffset = 16,
  kEocdCommentLen = 20,
  kEocdSize = 22,
};

// Zip64 end of central directory locator.
enum : uint64_t {
  kLocEndOffset = 8,
  kLocSize = 20,
};

// Zip64 end of central directory record.
enum : uint64_t {
  kZ64Disk = 16,
  kZ64CdirDisk = 20,
  kZ64DiskCount = 24,
  kZ64Count = 32,
  kZ64CdirSize = 40,
  kZ64CdirOffset = 48,
  kZ64Size = 56,
};

// Central directory file header.
enum : uint64_t {
  kCdhMadeBy = 4,
  kCdhMethod = 10,
  kCdhCrc = 16,
  kCdhCsize = 20,
  kCdhUsize = 24,
  kCdhNameLen = 28,
  kCdhExtraLen = 30,
  kCdhCommentLen = 32,
  kCdhExternal = 38,
  kCdhHeaderOffset = 42,
  kCdhSize = 46,
};

// Local file header.
enum : uint64_t {
  kLfhNameLen = 26,
  kLfhExtraLen = 28,
  kLfhSize = 30,
};

// Central directory entries are at least this big, so a count above
// cdir_size / kCdhSize cannot be right.
constexpr uint64_t kMinEntry = kCdhSize;

uint64_t Get16(const unsigned char* p) { return p[0] | (uint64_t)p[1] << 8; }
uint64_t Get32(const unsigned char* p) { return Get16(p) | Get16(p + 2) << 16; }
uint64_t Get64(const unsigned char* p) { return Get32(p) | Get32(p + 4) << 32; }

bool IsSig(const unsigned char* p, int a, int b) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

// [off, off + len) lies inside [0, size).
bool InRange(uint64_t size, uint64_t off, uint64_t len) {
  return off <= size && len <= size - off;
}

bool ValidEocd(const unsigned char* data, uint64_t size, uint64_t p,
               ZipStore* z) {
  if (size - p < kEocdSize) return false;
  const unsigned char* e = data + p;
  if (!InRange(size, p + kEocdSize, Get16(e + kEocdCommentLen))) return false;
  if (Get16(e + kEocdDisk) != Get16(e + kEocdCdirDisk)) return false;
  uint64_t count = Get16(e + kEocdCount);
  if (Get16(e + kEocdDiskCount) != count) return false;
  uint64_t cdir_size = Get32(e + kEocdCdirSize);
  uint64_t cdir_offset = Get32(e + kEocdCdirOffset);
  if (cdir_size < kMinEntry * count) return false;
  if (cdir_offset == 0xFFFFFFFF) return false;
  if (cdir_offset > p || cdir_size > p - cdir_offset) return false;
  *z = {data, size, cdir_offset, cdir_size, count, p, false};
  return true;
}

bool ValidZip64End(const unsigned char* data, uint64_t size, uint64_t p,
                   ZipStore* z) {
  if (!InRange(size, p, kZ64Size)) return false;
  const unsigned char* e = data + p;
  if (!IsSig(e, 6, 6)) return false;
  if (Get32(e + kZ64Disk) != Get32(e + kZ64CdirDisk)) return false;
  uint64_t count = Get64(e + kZ64Count);
  if (Get64(e + kZ64DiskCount) != count) return false;
  uint64_t cdir_size = Get64(e + kZ64CdirSize);
  uint64_t cdir_offset = Get64(e + kZ64CdirOffset);
  if (count > cdir_size / kMinEntry) return false;
  if (cdir_offset > p || cdir_size > p - cdir_offset) return false;
  *z = {data, size, cdir_offset, cdir_size, count, p, true};
  return true;
}

bool UsableLocator(const unsigned char* data, uint64_t size, uint64_t p,
                   ZipStore* z) {
  if (size - p < kLocSize) return false;
  return ValidZip64End(data, size, Get64(data + p + kLocEndOffset), z);
}

// Applies the zip64 extended information extra field (tag 1): the values
// whose 32-bit fields are all ones follow in this order.
bool ApplyZip64Extra(const unsigned char* extra, uint64_t len, ZipEntry* e) {
  uint64_t i = 0;
  while (len - i >= 4) {
    uint64_t tag = Get16(extra + i);
    uint64_t n = Get16(extra + i + 2);
    i += 4;
    if (n > len - i) return false;
    if (tag == 1) {
      const unsigned char* f = extra + i;
      uint64_t left = n;
      uint64_t* fields[] = {&e->usize, &e->csize, &e->header_offset};
      for (uint64_t* v : fields) {
        if (*v != 0xFFFFFFFF) continue;
        if (left < 8) return false;
        *v = Get64(f);
        f += 8;
        left -= 8;
      }
      return true;
    }
    i += n;
  }
  return true;
}

// zlib's crc32 counts in 32-bit units.
uint32_t Crc(const void* p, uint64_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  uLong crc = crc32(0, Z_NULL, 0);
  while (n > 0) {
    uInt chunk = n > 0x40000000 ? 0x40000000 : static_cast<uInt>(n);
    crc = crc32(crc, b, chunk);
    b += chunk;
    n -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

bool ZipFindStore(const unsigned char* data, uint64_t size, ZipStore* store) {
  if (size < 4) return false;
  uint64_t low = size > kZipSearchWindow ? size - kZipSearchWindow : 0;
  for (uint64_t p = size - 4;; --p) {
    const unsigned char* s = data + p;
    if (IsSig(s, 5, 6) && ValidEocd(data, size, p, store)) {
      // A zip64 locator just before the end record takes precedence.
      uint64_t stop = p > 127 ? p - 127 : 0;
      for (uint64_t q = p; q-- > stop;) {
        if (IsSig(data + q, 6, 7) && UsableLocator(data, size, q, store)) {
          return true;
        }
      }
      return true;
    }
    if (IsSig(s, 6, 7) && UsableLocator(data, size, p, store)) return true;
    if (p == low) return false;
  }
}

int ZipNextEntry(const ZipStore& z, uint64_t* cursor, ZipEntry* entry) {
  uint64_t pos = *cursor;
  if (pos > z.cdir_size) return -1;
  if (pos == z.cdir_size) return 0;
  // The central directory lies in the file (checked when the store was found).
  uint64_t at = z.cdir_offset + pos;
  uint64_t left = z.cdir_size - pos;
  if (left < kCdhSize) return -1;
  const unsigned char* h = z.data + at;
  if (!IsSig(h, 1, 2)) return -1;
  uint64_t namelen = Get16(h + kCdhNameLen);
  uint64_t extralen = Get16(h + kCdhExtraLen);
  uint64_t total = kCdhSize + namelen + extralen + Get16(h + kCdhCommentLen);
  if (total > left) return -1;
  ZipEntry e;
  e.name = reinterpret_cast<const char*>(h + kCdhSize);
  e.namelen = namelen;
  e.method = Get16(h + kCdhMethod);
  e.crc32 = Get32(h + kCdhCrc);
  e.csize = Get32(h + kCdhCsize);
  e.usize = Get32(h + kCdhUsize);
  e.header_offset = Get32(h + kCdhHeaderOffset);
  e.mode = (Get16(h + kCdhMadeBy) >> 8) == 3 ? Get32(h + kCdhExternal) >> 16 : 0;
  if (!ApplyZip64Extra(h + kCdhSize + namelen, extralen, &e)) return -1;
  // The local header and the data after it must lie in the file.
  if (!InRange(z.size, e.header_offset, kLfhSize)) return -1;
  const unsigned char* l = z.data + e.header_offset;
  if (!IsSig(l, 3, 4)) return -1;
  e.data_offset = e.header_offset + kLfhSize + Get16(l + kLfhNameLen) +
                  Get16(l + kLfhExtraLen);
  if (!InRange(z.size, e.data_offset, e.csize)) return -1;
  *entry = e;
  *cursor = pos + total;
  return 1;
}

bool ZipFindEntry(const ZipStore& z, const char* name, size_t namelen,
                  ZipEntry* entry) {
  uint64_t cursor = 0;
  ZipEntry e;
  for (uint64_t i = 0; i < z.count; ++i) {
    if (ZipNextEntry(z, &cursor, &e) != 1) return false;
    if (e.namelen == namelen && !memcmp(e.name, name, namelen)) {
      *entry = e;
      return true;
    }
  }
  return false;
}

bool ZipReadEntry(const ZipStore& z, const ZipEntry& e, void* out, size_t cap) {
  if (e.usize > cap) return false;
  const unsigned char* src = z.data + e.data_offset;
  if (e.method == 0) {
    if (e.csize != e.usize) return false;
    if (e.usize) memcpy(out, src, e.usize);
    return Crc(out, e.usize) == e.crc32;
  }
  if (e.method != 8) return false;
  z_stream s;
  memset(&s, 0, sizeof(s));
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
  bool ok = true;
  uint64_t in_left = e.csize;
  uint64_t out_left = e.usize;
  s.next_in = const_cast<unsigned char*>(src);
  s.next_out = static_cast<unsigned char*>(out);
  int rc = Z_OK;
  // zlib counts in 32-bit units; feed it in chunks it can hold.
  while (rc == Z_OK) {
    if (s.avail_in == 0) {
      s.avail_in = in_left > 0x40000000 ? 0x40000000 : in_left;
      in_left -= s.avail_in;
    }
    if (s.avail_out == 0) {
      s.avail_out = out_left > 0x40000000 ? 0x40000000 : out_left;
      out_left -= s.avail_out;
    }
    uInt before_in = s.avail_in, before_out = s.avail_out;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR || (rc == Z_OK && s.avail_in == before_in &&
                              s.avail_out == before_out)) {
      ok = false;  // truncated data or more output than the entry's size
      break;
    }
  }
  if (rc != Z_STREAM_END || s.avail_out != 0 || out_left != 0) ok = false;
  inflateEnd(&s);
  return ok && Crc(out, e.usize) == e.crc32;
}

bool ZipIsStorePath(const char* path) {
  return strncmp(path, "/zip", 4) == 0 && (path[4] == '\0' || path[4] == '/');
}

int ZipPathToName(const char* path, char* name, size_t cap) {
  if (!ZipIsStorePath(path)) return -1;
  size_t n = 0;
  // Components that did not fit: a later ".." may still pop them, so only
  // what is left of them at the end makes the name too long.
  size_t unstored = 0;
  const char* p = path + 4;
  while (*p) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p && *p != '/') ++p;
    size_t len = p - start;
    if (len == 0 || (len == 1 && start[0] == '.')) continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      if (unstored) {
        --unstored;
        continue;
      }
      while (n > 0 && name[n - 1] != '/') --n;
      if (n > 0) --n;  // the separator before the popped component
      continue;
    }
    size_t need = n + (n ? 1 : 0) + len;
    if (unstored || need >= 1024 || need >= cap) {
      ++unstored;
      continue;
    }
    if (n) name[n++] = '/';
    memcpy(name + n, start, len);
    n += len;
  }
  if (unstored || n >= cap) return -1;
  name[n] = '\0';
  return static_cast<int>(n);
}
