// The answer reader at its exact bounds: a message header one byte short or
// exactly there, a length equal to the header, equal to what is left and one
// past it, an error body one byte short, the errno range's ends; and in an
// element dump each attribute level's own bounds (a length below the
// attribute header, one past what is left, a time of 7, 8 and 9 bytes).
#include <gtest/gtest.h>

#include <linux/netfilter/nf_tables.h>
#include <linux/netlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "nft/nft_answer.h"
#include "tests/nft/put_bytes.h"

namespace {

// A message header claiming LEN bytes, then BODY, with no padding.
Bytes Raw(uint32_t len, uint16_t type, uint32_t seq, const Bytes& body) {
  // The claimed length is written as given and never checked against the body, so a row can lie
  // about its size: a length of 21 with a 4-byte body makes 20 bytes that claim 21. The header
  // itself is 16 bytes: length 4, type 2, flags 2, sequence 4, port 4.
  Bytes m;
  Put32(&m, len);
  Put16(&m, type);
  Put16(&m, 0);
  Put32(&m, seq);
  Put32(&m, 0);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// The code takes the first 4 bytes and zeros fill up to SIZE, so SIZE must be at least 4 or the
// resize cuts into the code. A full body is 20 bytes: the code plus the 16-byte header of the
// request it answers.
Bytes ErrorBody(int32_t code, size_t size) {
  Bytes b;
  Put32(&b, static_cast<uint32_t>(code));
  b.resize(size, 0);
  return b;
}

// Every answer read from the datagram as "type/seq/error/payload@offset",
// then "end" or the reason it could not go on.
std::string Answers(const Bytes& d, size_t off = 0) {
  std::string s;
  // The limit of ten answers keeps a reader that fails to advance from hanging the test; such a
  // run ends in "..." and matches no row.
  for (int i = 0; i < 10; ++i) {
    NlAnswer a;
    const char* why = "";
    NlRead r = NextAnswer(d.data(), d.size(), &off, &a, &why);
    if (r == kNlEnd) return s + "end";
    if (r == kNlBad) return s + why;
    // NextAnswer has already moved the offset on, so the number after "@" is where the next read
    // starts, not where this answer began. With another message behind it, a 17-byte message shows
    // @20, its padding included; as the last one it shows @17.
    s += std::to_string(a.type) + "/" + std::to_string(a.seq) + "/" + std::to_string(a.error) +
         "/" + std::to_string(a.payload_len) + "@" + std::to_string(off) + " ";
  }
  return s + "...";
}

TEST(NextAnswerBounds, Table) {
  // In decimal this type is 2560 + 12 = 2572, the number the expected texts start with.
  const uint16_t kNew = 0x0a00 | NFT_MSG_NEWSETELEM;
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The length field still claims 16 after the last byte is dropped, so the expected reason shows
  // that the header's own size is checked before its length field.
  Bytes fifteen = Raw(16, kNew, 1, {});
  fifteen.pop_back();
  // Lengths are tried on both sides of each bound: 15 and 16 against the header, 20 and 21 against
  // the 20 bytes present. Error codes run from 0 down to -4095, and INT32_MIN is among the refused
  // ones because negating it does not fit in an int.
  const struct {
    const char* what;
    Bytes d;
    const char* want;
  } rows[] = {
      {"nothing", {}, "end"},
      {"15 bytes", fifteen, "a truncated message header"},
      {"a header alone, length 16", Raw(16, kNew, 1, {}), "2572/1/0/0@16 end"},
      {"length 15", Raw(15, kNew, 1, {0}), "a message length beyond the datagram"},
      {"length equal to what is left", Raw(20, kNew, 1, {1, 2, 3, 4}), "2572/1/0/4@20 end"},
      {"length a byte past what is left", Raw(21, kNew, 1, {1, 2, 3, 4}),
       "a message length beyond the datagram"},
      {"length all ones", Raw(0xFFFFFFFF, kNew, 1, {1, 2, 3, 4}),
       "a message length beyond the datagram"},
      {"an unpadded last message ends the datagram", Raw(17, kNew, 1, {9}),
       "2572/1/0/1@17 end"},
      {"padding steps to the next message",
       cat(cat(Raw(17, kNew, 1, {9}), {0, 0, 0}), Raw(16, kNew, 2, {})),
       "2572/1/0/1@20 2572/2/0/0@36 end"},
      {"an error body a byte short", Raw(16 + 19, NLMSG_ERROR, 3, ErrorBody(0, 19)),
       "a truncated error message"},
      {"an acknowledgement with the request's header", Raw(16 + 20, NLMSG_ERROR, 3,
                                                          ErrorBody(0, 20)),
       "2/3/0/20@36 end"},
      {"errno 4095", Raw(36, NLMSG_ERROR, 3, ErrorBody(-4095, 20)), "2/3/4095/20@36 end"},
      {"errno 4096", Raw(36, NLMSG_ERROR, 3, ErrorBody(-4096, 20)),
       "an error code that is no errno"},
      {"error code 1", Raw(36, NLMSG_ERROR, 3, ErrorBody(1, 20)),
       "an error code that is no errno"},
      {"error code INT32_MIN", Raw(36, NLMSG_ERROR, 3, ErrorBody(INT32_MIN, 20)),
       "an error code that is no errno"},
      {"a good answer, then 15 bytes",
       cat(Raw(16, NLMSG_DONE, 4, {}), Bytes(15, 0)), "3/4/0/0@16 a truncated message header"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Answers(row.d), row.want);
  }
  // An offset at the end, or past it, is the end.
  Bytes one = Raw(16, kNew, 1, {});
  // Past the end matters as much as at it: in unsigned arithmetic 16 - 17 would wrap to a huge
  // count of bytes left.
  EXPECT_EQ(Answers(one, 16), "end");
  EXPECT_EQ(Answers(one, 17), "end");
}

// Attributes with a chosen length field and data, unpadded.
Bytes RawAttr(uint16_t len, uint16_t type, const Bytes& data) {
  // As in Raw, the length field is free of the data's real size. It counts the attribute's own
  // 4-byte header, so 4 is the smallest honest value and 3 is already malformed.
  Bytes a;
  Put16(&a, len);
  Put16(&a, type);
  a.insert(a.end(), data.begin(), data.end());
  return a;
}
Bytes Attr(uint16_t type, const Bytes& data) {
  // The length leaves out the padding added below: one byte of data gives a length of 5 in 8 bytes
  // of space.
  Bytes a = RawAttr(static_cast<uint16_t>(4 + data.size()), type, data);
  while (a.size() % 4) a.push_back(0);
  return a;
}
// Nothing is padded between parts, so each part but the last must already end on a 4-byte
// boundary, unless a row wants it misaligned.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The address sits two levels deep: 4 bytes make an 8-byte value attribute inside a 12-byte key.
// The nested flag is set in the type field, so the reader has to match the type with that flag
// present.
Bytes Key(const Bytes& addr) {
  return Attr(NLA_F_NESTED | NFTA_SET_ELEM_KEY, Attr(NFTA_DATA_VALUE, addr));
}
Bytes Elem(const Bytes& inner) { return Attr(NLA_F_NESTED | NFTA_LIST_ELEM, inner); }
// A dump of one message whose body after the family header is ATTRS.
Bytes DumpOf(const Bytes& attrs) {
  // The four bytes are the family header that comes before the attributes. The message length
  // follows the real body size, so NextAnswer accepts the message and a fault in ATTRS is left for
  // ReadElements to find.
  Bytes body = Cat({{1, 0, 0, 0}, attrs});
  return Raw(static_cast<uint32_t>(16 + body.size()), 0x0a00 | NFT_MSG_NEWSETELEM, 7, body);
}
Bytes List(const Bytes& elements) {
  return Attr(NLA_F_NESTED | NFTA_SET_ELEM_LIST_ELEMENTS, elements);
}

std::string Elements(const Bytes& d) {
  size_t off = 0;
  NlAnswer a;
  const char* why = "";
  // A reason from this stage comes back bare, while one from ReadElements gets "! " in front, so a
  // row also fixes which of the two refused the datagram.
  if (NextAnswer(d.data(), d.size(), &off, &a, &why) != kNlAnswer) return why;
  std::vector<NftElement> els;
  // The result is kept until the elements are printed, so any element stored before a failure
  // would show up in the text and fail a row that expects only the reason.
  bool ok = ReadElements(a, &els, &why);
  std::string s;
  for (const NftElement& e : els) {
    s += std::to_string(e.addr.len) + ":" + std::to_string(e.addr.bytes[0]) + " " +
         std::to_string(e.timeout_ms) + "/" + std::to_string(e.expires_ms) + ";";
  }
  if (!ok) s += std::string("! ") + why;
  return s;
}

// Times are big-endian: bytes ending in 1, 2 read as 1 * 256 + 2 = 258. In the row with the list
// cut inside an element, the list's length of 12 is honest, but the element inside claims 40 with
// 8 bytes left, so the fault lies one level down.
TEST(ReadElementsBounds, Table) {
  const Bytes v4 = {10, 0, 0, 1};
  Bytes v6(16, 0);
  // 0x20 is 32, hence "16:32" in the IPv6 row.
  v6[0] = 0x20;
  // Attr pads these, so a 7-byte time fills the same 8 bytes of space as a whole one; only its
  // length field, 11 instead of 12, tells them apart.
  auto time = [](uint16_t type, size_t n) { return Attr(type, Bytes(n, 1)); };
  // The message length of 19 is true, so the message passes NextAnswer and is refused only for its
  // family header, one byte short of 4.
  Bytes no_family = Raw(16 + 3, 0x0a00 | NFT_MSG_NEWSETELEM, 7, {1, 0, 0});
  const struct {
    const char* what;
    Bytes d;
    const char* want;
  } rows[] = {
      {"a family header of 3 bytes", no_family, "! a truncated nf_tables message"},
      {"a family header alone", DumpOf({}), ""},
      {"an attribute of 4 bytes, empty", DumpOf(RawAttr(4, NFTA_SET_ELEM_LIST_TABLE, {})), ""},
      {"an attribute length of 3", DumpOf(RawAttr(3, NFTA_SET_ELEM_LIST_TABLE, {0, 0, 0, 0})),
       "! a truncated attribute"},
      {"3 bytes after the last attribute",
       DumpOf(Cat({RawAttr(4, NFTA_SET_ELEM_LIST_TABLE, {}), {0, 0, 0}})),
       "! a truncated attribute"},
      {"an unpadded last attribute ending the message",
       DumpOf(RawAttr(5, NFTA_SET_ELEM_LIST_TABLE, {'d'})), ""},
      {"an attribute a byte past the message",
       DumpOf(RawAttr(9, NFTA_SET_ELEM_LIST_TABLE, {'d', 'e', 'f', 'g'})),
       "! a truncated attribute"},
      {"other attributes are stepped over",
       DumpOf(Cat({Attr(NFTA_SET_ELEM_LIST_TABLE, {'t', 0}), List(Elem(Key(v4)))})), "4:10 0/0;"},
      {"the element list cut inside an element",
       DumpOf(RawAttr(4 + 8, NLA_F_NESTED | NFTA_SET_ELEM_LIST_ELEMENTS,
                      Cat({RawAttr(40, NLA_F_NESTED | NFTA_LIST_ELEM, {}), {0, 0, 0, 0}}))),
       "! a truncated attribute"},
      {"what is not a list element is stepped over",
       DumpOf(List(Cat({Attr(NFTA_LIST_UNSPEC, {1, 2}), Elem(Key(v4))}))), "4:10 0/0;"},
      {"an IPv6 key", DumpOf(List(Elem(Key(v6)))), "16:32 0/0;"},
      {"a 15-byte key", DumpOf(List(Elem(Key(Bytes(15, 7))))),
       "! an element key that is no 4- or 16-byte address"},
      {"a 17-byte key", DumpOf(List(Elem(Key(Bytes(17, 7))))),
       "! an element key that is no 4- or 16-byte address"},
      {"a 3-byte key", DumpOf(List(Elem(Key({1, 2, 3})))),
       "! an element key that is no 4- or 16-byte address"},
      {"a key holding no value",
       DumpOf(List(Elem(Attr(NLA_F_NESTED | NFTA_SET_ELEM_KEY, Attr(NFTA_DATA_VERDICT, v4))))),
       "! an element key that is no 4- or 16-byte address"},
      {"a timeout of 8 bytes",
       DumpOf(List(Elem(Cat({Key(v4), Attr(NFTA_SET_ELEM_TIMEOUT, {0, 0, 0, 0, 0, 0, 1, 2})})))),
       "4:10 258/0;"},
      {"a timeout of 7 bytes", DumpOf(List(Elem(Cat({Key(v4), time(NFTA_SET_ELEM_TIMEOUT, 7)})))),
       "! an element time that is not 8 bytes"},
      {"a timeout of 9 bytes", DumpOf(List(Elem(Cat({Key(v4), time(NFTA_SET_ELEM_TIMEOUT, 9)})))),
       "! an element time that is not 8 bytes"},
      {"an expiration of 7 bytes",
       DumpOf(List(Elem(Cat({Key(v4), time(NFTA_SET_ELEM_EXPIRATION, 7)})))),
       "! an element time that is not 8 bytes"},
      {"an expiration of 8 bytes",
       DumpOf(List(Elem(Cat({Key(v4), Attr(NFTA_SET_ELEM_EXPIRATION, {0, 0, 0, 0, 0, 0, 0, 9})})))),
       "4:10 0/9;"},
      {"an element attribute cut short",
       DumpOf(List(Elem(Cat({Key(v4), RawAttr(12, NFTA_SET_ELEM_TIMEOUT, {0, 0, 0, 0})})))),
       "! a truncated element attribute"},
      {"an element with no key", DumpOf(List(Elem(Attr(NFTA_SET_ELEM_FLAGS, {0, 0, 0, 0})))),
       "! an element without a key"},
      {"an empty element", DumpOf(List(Elem({}))), "! an element without a key"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Elements(row.d), row.want);
  }
}

}  // namespace
