// The counter of the sets' elements, byte by byte: the expression the
// set-up declares on a set (which the kernel copies onto each element
// added), and the figures read back from a dump of elements in each form
// the kernel may give them, with the faults the reader must refuse.
#include <gtest/gtest.h>

#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "nft/nft_answer.h"
#include "nft/nft_messages.h"
#include "tests/nft/put_bytes.h"

namespace {

// The tables below are written in the order a little-endian host puts the
// lengths and types of netlink (nf_tables' own figures are big-endian).
bool LittleEndian() {
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}

// The attributes (after the nfgenmsg) of the NEWSET message for set I in
// the set-up written with COUNTED.
Bytes SetAttrs(unsigned counted, unsigned i) {
  NetlinkWriter w;
  WriteSetUp(&w, 100, counted);
  size_t off = 0;
  int newset = 0;
  while (off + NLMSG_HDRLEN <= w.size()) {
    nlmsghdr h;
    memcpy(&h, w.data() + off, sizeof h);
    if ((h.nlmsg_type & 0xff) == NFT_MSG_NEWSET && h.nlmsg_type >> 8 == NFNL_SUBSYS_NFTABLES &&
        newset++ == static_cast<int>(i)) {
      const uint8_t* body = w.data() + off + NLMSG_HDRLEN + sizeof(nfgenmsg);
      return Bytes(body, w.data() + off + h.nlmsg_len);
    }
    off += NLMSG_ALIGN(h.nlmsg_len);
  }
  return {};
}

// "dropmoat" and the set's name, its flags, key type and length, its id.
Bytes SetHead(const char* name, uint8_t flags, uint8_t key_type, uint8_t key_len, uint8_t id) {
  Bytes b = {13, 0, 1, 0, 'd', 'r', 'o', 'p', 'm', 'o', 'a', 't', 0, 0, 0, 0};
  size_t n = strlen(name) + 1;
  b.insert(b.end(), {static_cast<uint8_t>(4 + n), 0, 2, 0});
  b.insert(b.end(), name, name + n);
  while (b.size() % 4) b.push_back(0);
  b.insert(b.end(), {8, 0, 3, 0, 0, 0, 0, flags});
  b.insert(b.end(), {8, 0, 4, 0, 0, 0, 0, key_type});
  b.insert(b.end(), {8, 0, 5, 0, 0, 0, 0, key_len});
  b.insert(b.end(), {8, 0, 10, 0, 0, 0, 0, id});
  return b;
}

// NFTA_SET_EXPR (17, nested): NFTA_EXPR_NAME "counter", an empty
// NFTA_EXPR_DATA (2, nested). nft writes the same for "counter;" in a set.
const Bytes kSetCounter = {20, 0, 17, 0x80, 12, 0, 1, 0, 'c', 'o', 'u', 'n',
                           't', 'e', 'r', 0,  4,  0, 2, 0x80};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(SetCounterEncoding, Table) {
  if (!LittleEndian()) GTEST_SKIP() << "the tables are a little-endian host's";
  const struct {
    const char* what;
    unsigned counted, set;
    Bytes want;
  } rows[] = {
      {"banned4 counted", kNftCountAll, 0, Cat({SetHead("banned4", 16, 7, 4, 1), kSetCounter})},
      {"banned6 counted", kNftCountAll, 1, Cat({SetHead("banned6", 16, 8, 16, 2), kSetCounter})},
      {"banned4net counted", kNftCountAll, 2,
       Cat({SetHead("banned4net", 20, 7, 4, 3), kSetCounter})},
      {"banned6net counted", kNftCountAll, 3,
       Cat({SetHead("banned6net", 20, 8, 16, 4), kSetCounter})},
      // An older daemon's set is declared as it was made: no expression.
      {"banned4 as it was", kNftCountAll & ~1u, 0, SetHead("banned4", 16, 7, 4, 1)},
      {"banned6net as it was", 0, 3, SetHead("banned6net", 20, 8, 16, 4)},
      {"the others keep theirs", kNftCountAll & ~1u, 1,
       Cat({SetHead("banned6", 16, 8, 16, 2), kSetCounter})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(SetAttrs(r.counted, r.set), r.want);
  }
}

Bytes Message(const Bytes& body) {
  Bytes m;
  Put32(&m, static_cast<uint32_t>(16 + 4 + body.size()));
  Put16(&m, 0x0a00 | NFT_MSG_NEWSETELEM);
  Put16(&m, 0);
  Put32(&m, 7);
  Put32(&m, 0);
  m.insert(m.end(), {1, 0, 0, 0});  // nfgenmsg: inet
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// A dump of one element, 198.51.100.7, whose attributes after its key are
// REST, as a list of elements (NFTA_SET_ELEM_LIST_ELEMENTS, 3) of one
// (NFTA_LIST_ELEM, 1).
Bytes Dump(const Bytes& rest) {
  Bytes elem = {12, 0, 1, 0x80, 8, 0, 1, 0, 198, 51, 100, 7};  // NFTA_SET_ELEM_KEY
  elem.insert(elem.end(), rest.begin(), rest.end());
  Bytes item = {static_cast<uint8_t>(4 + elem.size()), 0, 1, 0x80};
  item.insert(item.end(), elem.begin(), elem.end());
  Bytes list = {static_cast<uint8_t>(4 + item.size()), 0, 3, 0x80};
  list.insert(list.end(), item.begin(), item.end());
  return Message(list);
}

// The counter's data as the kernel dumps it: NFTA_COUNTER_BYTES (1) then
// NFTA_COUNTER_PACKETS (2), big-endian 64 bits each.
const Bytes kBytes252 = {12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 252};
const Bytes kPackets3 = {12, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3};
// Where 64-bit figures must be aligned, NFTA_COUNTER_PAD (3) comes first.
const Bytes kPad = {4, 0, 3, 0};
const Bytes kCounterName = {12, 0, 1, 0, 'c', 'o', 'u', 'n', 't', 'e', 'r', 0};

Bytes Nest(uint8_t type, const Bytes& inside) {
  Bytes b = {static_cast<uint8_t>(4 + inside.size()), 0, type, 0x80};
  b.insert(b.end(), inside.begin(), inside.end());
  return b;
}

std::string Read(const Bytes& datagram) {
  size_t off = 0;
  NlAnswer a;
  const char* why = "";
  if (NextAnswer(datagram.data(), datagram.size(), &off, &a, &why) != kNlAnswer) return why;
  std::vector<NftElement> els;
  if (!ReadElements(a, &els, &why)) return why;
  if (els.size() != 1) return std::to_string(els.size()) + " elements";
  const NftElement& e = els[0];
  if (!e.counted) return "not counted";
  return std::to_string(e.packets) + " packets " + std::to_string(e.bytes) + " bytes";
}

TEST(ElementCounterDecoding, Table) {
  if (!LittleEndian()) GTEST_SKIP() << "the tables are a little-endian host's";
  // NFTA_EXPR_DATA (2) holding the figures.
  Bytes data = Nest(2, Cat({kBytes252, kPackets3}));
  Bytes limit = Cat({{12, 0, 1, 0, 'l', 'i', 'm', 'i', 't', 0, 0, 0}, Nest(2, {})});
  const struct {
    const char* what;
    Bytes rest;
    const char* want;
  } rows[] = {
      // One expression: NFTA_SET_ELEM_EXPR (7).
      {"the kernel's form", Nest(7, Cat({kCounterName, data})), "3 packets 252 bytes"},
      {"padded figures", Nest(7, Cat({kCounterName, Nest(2, Cat({kPad, kBytes252, kPad, kPackets3}))})),
       "3 packets 252 bytes"},
      {"packets first", Nest(7, Cat({kCounterName, Nest(2, Cat({kPackets3, kBytes252}))})),
       "3 packets 252 bytes"},
      {"nothing counted yet", Nest(7, Cat({kCounterName, Nest(2, {})})), "0 packets 0 bytes"},
      {"no data", Nest(7, kCounterName), "0 packets 0 bytes"},
      // More than one: NFTA_SET_ELEM_EXPRESSIONS (11), a list of them.
      {"in a list", Nest(11, Cat({Nest(1, limit), Nest(1, Cat({kCounterName, data}))})),
       "3 packets 252 bytes"},
      {"no expression", {}, "not counted"},
      {"another expression", Nest(7, limit), "not counted"},
      {"a name that begins so", Nest(7, Cat({{16, 0, 1, 0, 'c', 'o', 'u', 'n', 't', 'e', 'r', 's', 0, 0, 0, 0}, data})),
       "not counted"},
      {"a 4-byte figure", Nest(7, Cat({kCounterName, Nest(2, {8, 0, 2, 0, 0, 0, 0, 3})})),
       "a counter figure that is not 8 bytes"},
      {"a cut figure", Nest(7, Cat({kCounterName, Nest(2, {12, 0, 2, 0, 0, 0, 0, 3})})),
       "a truncated counter"},
      {"a cut expression", Nest(7, {12, 0, 1, 0, 'c', 'o', 'u', 'n'}),
       "a truncated element expression"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Read(Dump(r.rest)), r.want);
  }
}

}  // namespace
