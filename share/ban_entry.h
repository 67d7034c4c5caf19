// A ban as the fleet's stream holds it, and the datagrams it travels in
// (datagram/datagram.h lays them out).
//
// Every member of the fleet appends to a stream of its own, which only it
// may write: the banning host is the stream's name, never a field, so no
// member can speak for another. One entry per ban, these four fields, each
// once, nothing else:
//   addr  the address as text (192.0.2.1, 2001:db8::1), or a network as
//         ADDR/LEN (198.51.100.0/24, 2001:db8::/64)
//   secs  the ban's lifetime in seconds, 0 for none
//   time  when it was made there, Unix time in milliseconds
//   key   "<run>:<n>", unique to one run of one host's sharing process:
//         what tells after a reconnect whether an entry went in
#ifndef DROPMOAT_SHARE_BAN_ENTRY_H_
#define DROPMOAT_SHARE_BAN_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct redisReply;

struct Ban {
  unsigned char addr[16];
  size_t len = 0;     // 4 or 16
  // A network's prefix length; at or past len * 8 (the default), the
  // address alone.
  unsigned prefix_len = 128;
  uint32_t secs = 0;  // 0: for ever
  int64_t time_ms = 0;
  std::string host;  // whose stream it is in
  std::string key;
};

// The daemon's copy of a ban (an address or a network), with or without
// its seconds; false for any datagram of another size, or a network whose
// length does not fit its address.
bool BanFromCopy(const unsigned char* buf, size_t n, Ban* ban);
// The XADD of BAN to KEY, trimmed to about MAXLEN entries.
std::vector<std::string> XaddArgv(const std::string& key, long maxlen, const Ban& ban);
// One entry of an XREAD or XRANGE reply (an array of the id and the field
// list); the ban's host is left for the caller, who knows the stream. false
// when it is not an entry of ours: a field missing, malformed, given twice
// or of another name (ID is still set when the entry has one).
bool BanFromEntry(const redisReply* entry, std::string* id, Ban* ban);
// The request for the local daemon at NOW_MS: the address and the time the
// ban has left, in whole seconds rounded up (a datagram with seconds; 0
// seconds for a ban without end); OUT has room for kDatagramMaxBytes. 0
// when the ban has already run out.
size_t FleetRequest(const Ban& ban, int64_t now_ms, unsigned char* out);

#endif
