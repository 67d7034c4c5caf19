// Netlink messages written into one growable buffer: a message header, the
// nfnetlink family header, then attributes, nested ones closed by length.
// Fields are host order where netlink says so, network order where
// nf_tables says so; the callers pass values already in the right order.
#ifndef DROPMOAT_NFT_NETLINK_WRITER_H_
#define DROPMOAT_NFT_NETLINK_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

class NetlinkWriter {
 public:
  // Empties the buffer; its memory is kept for the next messages.
  void Clear() { buf_.clear(); }
  const uint8_t* data() const { return buf_.data(); }
  size_t size() const { return buf_.size(); }

  // Opens a message; returns its offset for EndMessage.
  size_t BeginMessage(uint16_t type, uint16_t flags, uint32_t seq, uint8_t family,
                      uint16_t res_id);
  void EndMessage(size_t start);

  void Attr(uint16_t type, const void* data, size_t len);
  void AttrString(uint16_t type, const char* s);  // with its NUL
  void AttrU32Be(uint16_t type, uint32_t value);
  void AttrU64Be(uint16_t type, uint64_t value);
  // Opens a nested attribute; returns its offset for EndNest.
  size_t BeginNest(uint16_t type);
  void EndNest(size_t start);

 private:
  void Pad();
  void PutU16(size_t at, uint16_t v);
  void PutU32(size_t at, uint32_t v);

  std::vector<uint8_t> buf_;
};

#endif
