// The record of bans as a reader finds it after a crash or damage: every
// cut of the last entry, a damaged entry in the middle, a file of someone
// else's, and the entries' fields as written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "daemon/record_entry.h"

namespace {

RecordEntry Ban4(uint8_t last, uint64_t end_ms) {
  RecordEntry e = {kRecordBan, 4, 32, {198, 51, 100, last}, end_ms};
  return e;
}

RecordEntry Unban6(uint8_t last) {
  RecordEntry e = {kRecordUnban, 16, 128, {0x20, 0x01, 0x0d, 0xb8}, 0};
  e.bytes[15] = last;
  return e;
}

std::vector<uint8_t> File(const std::vector<RecordEntry>& entries) {
  std::vector<uint8_t> f(kRecordHeader, kRecordHeader + kRecordHeaderSize);
  for (const RecordEntry& e : entries) {
    size_t at = f.size();
    f.resize(at + kRecordEntrySize);
    EncodeEntry(e, f.data() + at);
  }
  return f;
}

void ExpectSame(const RecordEntry& want, const RecordEntry& got) {
  EXPECT_EQ(want.kind, got.kind);
  EXPECT_EQ(want.addr_len, got.addr_len);
  EXPECT_EQ(want.prefix_len, got.prefix_len);
  EXPECT_EQ(0, memcmp(want.bytes, got.bytes, want.addr_len));
  EXPECT_EQ(want.end_ms, got.end_ms);
}

const std::vector<RecordEntry> kThree = {Ban4(1, 1798761600123), Unban6(9), Ban4(3, 0)};

TEST(RecordEntry, ReadsWhatWasWritten) {
  std::vector<uint8_t> f = File(kThree);
  std::vector<RecordEntry> got;
  RecordDamage d;
  ASSERT_TRUE(ReadRecordEntries(f.data(), f.size(), &got, &d));
  EXPECT_EQ(0u, d.runs);
  ASSERT_EQ(3u, got.size());
  for (size_t i = 0; i < 3; ++i) ExpectSame(kThree[i], got[i]);
}

// A crash or a power cut can leave the last entry at any length: every cut
// gives the entries before it and, but for a cut at an entry's boundary,
// one stretch passed over that reaches the end.
TEST(RecordEntry, LastEntryCutAtEveryByte) {
  std::vector<uint8_t> f = File(kThree);
  size_t whole = f.size() - kRecordEntrySize;
  for (size_t cut = whole; cut < f.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<RecordEntry> got;
    RecordDamage d;
    ASSERT_TRUE(ReadRecordEntries(f.data(), cut, &got, &d));
    ASSERT_EQ(2u, got.size());
    ExpectSame(kThree[0], got[0]);
    ExpectSame(kThree[1], got[1]);
    EXPECT_EQ(cut == whole ? 0u : 1u, d.runs);
    EXPECT_EQ(cut - whole, d.bytes);
    if (cut != whole) {
      EXPECT_EQ(whole, d.first);
      EXPECT_TRUE(d.at_end);
    }
  }
}

// A flipped byte anywhere in one entry (its frame or its body) loses that
// entry alone: the reader finds the next one and goes on.
TEST(RecordEntry, DamagedEntryInTheMiddleIsPassedOver) {
  std::vector<uint8_t> clean = File(kThree);
  size_t start = kRecordHeaderSize + kRecordEntrySize;
  for (size_t at = start; at < start + kRecordEntrySize; ++at) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> f = clean;
    f[at] ^= 0x40;
    std::vector<RecordEntry> got;
    RecordDamage d;
    ASSERT_TRUE(ReadRecordEntries(f.data(), f.size(), &got, &d));
    ASSERT_EQ(2u, got.size());
    ExpectSame(kThree[0], got[0]);
    ExpectSame(kThree[2], got[1]);
    EXPECT_EQ(1u, d.runs);
    EXPECT_EQ(kRecordEntrySize, d.bytes);
    EXPECT_EQ(start, d.first);
    EXPECT_FALSE(d.at_end);
  }
}

TEST(RecordEntry, EmptyFileAndOthersFiles) {
  std::vector<RecordEntry> got;
  RecordDamage d;
  EXPECT_TRUE(ReadRecordEntries(nullptr, 0, &got, &d));
  EXPECT_TRUE(got.empty());
  // The header alone, cut short, or someone else's file: no record.
  std::vector<uint8_t> f = File({});
  EXPECT_TRUE(ReadRecordEntries(f.data(), f.size(), &got, &d));
  EXPECT_FALSE(ReadRecordEntries(f.data(), f.size() - 1, &got, &d));
  const char other[] = "198.51.100.1\n198.51.100.2\n";
  EXPECT_FALSE(
      ReadRecordEntries(reinterpret_cast<const uint8_t*>(other), sizeof(other) - 1, &got, &d));
  EXPECT_TRUE(got.empty());
}

// An entry whose checksum holds but whose fields this reader cannot take
// (a later kind, an address length of neither 4 nor 16) is skipped alone,
// without being counted as damage.
TEST(RecordEntry, UnknownEntriesAreSkipped) {
  RecordEntry later = Ban4(2, 0);
  later.kind = 9;
  RecordEntry odd_len = Ban4(4, 0);
  odd_len.addr_len = 5;
  std::vector<uint8_t> f = File({Ban4(1, 0), later, odd_len, Ban4(3, 0)});
  std::vector<RecordEntry> got;
  RecordDamage d;
  ASSERT_TRUE(ReadRecordEntries(f.data(), f.size(), &got, &d));
  EXPECT_EQ(0u, d.runs);
  ASSERT_EQ(2u, got.size());
  EXPECT_EQ(1, got[0].bytes[3]);
  EXPECT_EQ(3, got[1].bytes[3]);
}

}  // namespace
