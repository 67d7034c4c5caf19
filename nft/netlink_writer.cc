/*
 * Builds netlink messages at the end of one byte vector and fills in each length once the part it
 * covers is complete. BeginMessage and BeginNest append a header and return its offset; attributes
 * follow, and EndMessage or EndNest measures from that offset and patches the length in. Nests are
 * therefore closed innermost first, and before their message ends.
 */
#include "nft/netlink_writer.h"

#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

#include <cstring>

namespace {

// Netlink aligns every header and attribute to four bytes.
size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

void NetlinkWriter::Pad() { buf_.resize(Align4(buf_.size()), 0); }

void NetlinkWriter::PutU16(size_t at, uint16_t v) { memcpy(&buf_[at], &v, sizeof(v)); }

void NetlinkWriter::PutU32(size_t at, uint32_t v) { memcpy(&buf_[at], &v, sizeof(v)); }

size_t NetlinkWriter::BeginMessage(uint16_t type, uint16_t flags, uint32_t seq,
                                   uint8_t family, uint16_t res_id) {
  Pad();
  size_t start = buf_.size();
  struct nlmsghdr h = {};
  h.nlmsg_type = type;
  h.nlmsg_flags = flags;
  h.nlmsg_seq = seq;
  struct nfgenmsg g = {};
  g.nfgen_family = family;
  g.version = NFNETLINK_V0;
  g.res_id = res_id;
  buf_.resize(start + sizeof(h) + sizeof(g));
  memcpy(&buf_[start], &h, sizeof(h));
  memcpy(&buf_[start + sizeof(h)], &g, sizeof(g));
  // An offset stays good while the message grows; a pointer would not, as resizing can move the
  // vector's bytes.
  return start;
}

void NetlinkWriter::EndMessage(size_t start) {
  Pad();
  PutU32(start + offsetof(struct nlmsghdr, nlmsg_len), static_cast<uint32_t>(buf_.size() - start));
}

void NetlinkWriter::Attr(uint16_t type, const void* data, size_t len) {
  Pad();
  size_t start = buf_.size();
  buf_.resize(start + NLA_HDRLEN + len);
  // The length leaves out the padding, which the next Pad adds: a 3-byte payload gives 7, and the
  // next attribute starts 8 bytes on.
  PutU16(start, static_cast<uint16_t>(NLA_HDRLEN + len));
  PutU16(start + 2, type);
  if (len) memcpy(&buf_[start + NLA_HDRLEN], data, len);
}

void NetlinkWriter::AttrString(uint16_t type, const char* s) { Attr(type, s, strlen(s) + 1); }

void NetlinkWriter::AttrU32Be(uint16_t type, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  Attr(type, b, sizeof(b));
}

void NetlinkWriter::AttrU64Be(uint16_t type, uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  Attr(type, b, sizeof(b));
}

size_t NetlinkWriter::BeginNest(uint16_t type) {
  Pad();
  size_t start = buf_.size();
  Attr(static_cast<uint16_t>(type | NLA_F_NESTED), nullptr, 0);
  return start;
}

void NetlinkWriter::EndNest(size_t start) {
  // A nest's length does take in the padding after its last child: 4 + 7 bytes are closed as 12.
  Pad();
  PutU16(start, static_cast<uint16_t>(buf_.size() - start));
}
