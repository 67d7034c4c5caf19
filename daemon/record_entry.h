// The file form of the set back-end's record of bans (ban_record.h): a
// fixed header, then entries appended one after another, each framed so
// that a reader knows a whole entry from a cut or damaged one:
//
//   u32 body length, u32 CRC-32 of the body (both little-endian), body:
//   u8 kind, u8 address length (4 or 16), u8 prefix length (the address's
//   bits that count: 32 or 128 for one address), u8 zero, 16 address bytes
//   (network order, the unused ones zero), u64 end (little-endian: Unix
//   milliseconds at which the ban ends, 0 for never).
//
// A reader takes the entries whose length and checksum hold; bytes that
// are no such entry (the cut last entry a crash leaves, or a damaged one)
// are passed over up to the next place where a whole entry starts.
#ifndef DROPMOAT_DAEMON_RECORD_ENTRY_H_
#define DROPMOAT_DAEMON_RECORD_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

enum RecordKind : uint8_t {
  kRecordBan = 1,    // banned until end
  kRecordUnban = 2,  // lifted: an earlier ban of the address no longer holds
};

struct RecordEntry {
  uint8_t kind;
  uint8_t addr_len;
  uint8_t prefix_len;
  uint8_t bytes[16];
  uint64_t end_ms;
};

constexpr size_t kRecordHeaderSize = 16;
extern const uint8_t kRecordHeader[kRecordHeaderSize];
constexpr size_t kRecordEntrySize = 8 + 28;

// Writes E's framed form into OUT.
void EncodeEntry(const RecordEntry& e, uint8_t out[kRecordEntrySize]);

// What a reading passed over: RUNS stretches of BYTES bytes in all, the
// first at offset FIRST; AT_END when the last of them reaches the file's end
// (a cut last entry, as a crash leaves it).
struct RecordDamage {
  size_t runs = 0;
  size_t bytes = 0;
  size_t first = 0;
  bool at_end = false;
};

// Reads the record BUF[0..N) into OUT, in file order. False when it does
// not begin with the header (no record of ours: nothing is read); an
// empty file is an empty record. Entries of kinds this reader does not
// know, with a good checksum, are skipped without complaint.
bool ReadRecordEntries(const uint8_t* buf, size_t n, std::vector<RecordEntry>* out,
                       RecordDamage* damage);

#endif
