#include "daemon/record_entry.h"

#include <zlib.h>

#include <cstring>

const uint8_t kRecordHeader[kRecordHeaderSize] = {'d', 'r', 'o', 'p', 'm', 'o', 'a', 't',
                                                  ' ', 'b', 'a', 'n', 's', ' ', '1', '\n'};

namespace {

constexpr size_t kFrameSize = 8;
constexpr uint32_t kBodySize = kRecordEntrySize - kFrameSize;
// Bodies may grow in later versions; a length beyond this is damage.
constexpr uint32_t kBodyMax = 1024;

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint32_t Crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), p, static_cast<uInt>(n)));
}

// The size of the whole entry at P (N bytes left), or 0 when none starts
// there.
size_t EntryAt(const uint8_t* p, size_t n) {
  if (n < kFrameSize) return 0;
  uint32_t len = GetU32(p);
  if (len < kBodySize || len > kBodyMax || len > n - kFrameSize) return 0;
  if (Crc(p + kFrameSize, len) != GetU32(p + 4)) return 0;
  return kFrameSize + len;
}

// False for a body of a kind or shape this reader does not take.
bool Decode(const uint8_t* body, RecordEntry* e) {
  e->kind = body[0];
  e->addr_len = body[1];
  e->prefix_len = body[2];
  memcpy(e->bytes, body + 4, 16);
  e->end_ms = 0;
  for (int i = 7; i >= 0; --i) e->end_ms = e->end_ms << 8 | body[20 + i];
  if (e->kind != kRecordBan && e->kind != kRecordUnban) return false;
  if (e->addr_len != 4 && e->addr_len != 16) return false;
  return e->prefix_len <= e->addr_len * 8;
}

}  // namespace

void EncodeEntry(const RecordEntry& e, uint8_t out[kRecordEntrySize]) {
  uint8_t* body = out + kFrameSize;
  memset(body, 0, kBodySize);
  body[0] = e.kind;
  body[1] = e.addr_len;
  body[2] = e.prefix_len;
  memcpy(body + 4, e.bytes, e.addr_len <= 16 ? e.addr_len : 16);
  for (int i = 0; i < 8; ++i) body[20 + i] = static_cast<uint8_t>(e.end_ms >> (8 * i));
  PutU32(out, kBodySize);
  PutU32(out + 4, Crc(body, kBodySize));
}

bool ReadRecordEntries(const uint8_t* buf, size_t n, std::vector<RecordEntry>* out,
                       RecordDamage* damage) {
  *damage = RecordDamage{};
  if (n == 0) return true;
  if (n < kRecordHeaderSize || memcmp(buf, kRecordHeader, kRecordHeaderSize) != 0) return false;
  size_t off = kRecordHeaderSize;
  while (off < n) {
    size_t size = EntryAt(buf + off, n - off);
    if (size != 0) {
      RecordEntry e;
      if (Decode(buf + off + kFrameSize, &e)) out->push_back(e);
      off += size;
      continue;
    }
    // No entry here: one byte at a time to the next place where one starts
    // (a length and checksum that hold by chance are one in 2^32 tries).
    size_t start = off;
    while (++off < n && EntryAt(buf + off, n - off) == 0) {
    }
    if (damage->runs++ == 0) damage->first = start;
    damage->bytes += off - start;
    damage->at_end = off == n;
  }
  return true;
}
