// A bound on what one reply from Redis may make a reader hold, applied to
// the bytes before hiredis's reader sees them. That reader keeps a bulk
// string until its last byte has come and builds every element of an
// array, so a member that wrote an entry with a field of a hundred
// megabytes, or with a million fields, would cost every host that reads it
// as much, several times over. Bytes pass through as they come; in their
// place, with their bytes dropped as they arrive and never kept:
//   - a bulk string longer than kBulkMax, or, inside an entry's field list,
//     longer than kFieldBytesMax;
//   - an entry's field list of more than kFieldsMax elements, and any array
//     nested deeper than a field list;
// goes a nil, so that the entry holding it reads as malformed (its id comes
// before its fields and is kept) and is skipped. Where the field lists are
// depends on the command: each command queued tells it for its reply. An
// array of more than kArrayMax elements, which no server of ours sends, is
// not the protocol.
#ifndef DROPMOAT_SHARE_REPLY_BOUND_H_
#define DROPMOAT_SHARE_REPLY_BOUND_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// A stream's name, an entry's id, a reply to a command.
constexpr size_t kBulkMax = 512;
// What our own fields need, with room: an address, seconds, milliseconds,
// a key of a run and a counter.
constexpr size_t kFieldBytesMax = 64;
constexpr int64_t kFieldsMax = 8;
// An XREAD reply nests streams, [name, entries], entries, [id, fields]:
// the field list is the fifth level; in an XRANGE reply, the third.
constexpr size_t kFieldListDepth = 4;
constexpr size_t kRangeFieldListDepth = 2;
constexpr int64_t kArrayMax = 65536;

struct ReplyBound {
  enum Mode { kHeader, kPass, kDrop };
  Mode mode = kHeader;
  std::string line;               // the header line read so far
  uint64_t left = 0;              // bytes of the bulk to pass or drop, CRLF included
  std::vector<int64_t> open;      // elements still to come of each open array
  int64_t skip = 0;               // values still to drop of an array given up
  std::deque<size_t> field_depths;  // of each reply to come, where its field lists are
  size_t field_depth = kFieldListDepth;  // the current reply's
};

// Appends to OUT what of the N bytes at IN may pass. false, with WHY, when
// the bytes are not the protocol; the connection must then go.
bool ReplyBoundFeed(ReplyBound* b, const char* in, size_t n, std::string* out, std::string* why);

#endif
