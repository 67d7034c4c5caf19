// The answer reader and the matching of answers to a batch, on datagrams
// made byte by byte here: acknowledgements, refusals, and the bad answers
// (cut short, numbered for nothing we sent, doubled) that must be reported
// and never move another message's outcome.
#include <gtest/gtest.h>

#include <linux/netfilter/nf_tables.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "nft/nft_answer.h"
#include "nft/nft_socket.h"
#include "tests/nft/put_bytes.h"

namespace {

// A netlink message of TYPE numbered SEQ around BODY, padded to 4 bytes.
Bytes Message(uint16_t type, uint32_t seq, const Bytes& body) {
  Bytes m;
  Put32(&m, static_cast<uint32_t>(16 + body.size()));
  Put16(&m, type);
  Put16(&m, 0);
  Put32(&m, seq);
  Put32(&m, 1234);
  m.insert(m.end(), body.begin(), body.end());
  while (m.size() % 4) m.push_back(0);
  return m;
}

// The kernel's answer to message SEQ: ERR is 0 (an acknowledgement) or -errno.
Bytes Ack(uint32_t seq, int err) {
  Bytes body;
  Put32(&body, static_cast<uint32_t>(err));
  Bytes orig = Message(0x0a00 | NFT_MSG_NEWSETELEM, seq, {});
  body.insert(body.end(), orig.begin(), orig.end());
  return Message(NLMSG_ERROR, seq, body);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::string> g_complaints;
void Record(const char* what, uint32_t seq) {
  g_complaints.push_back(std::string(what) + " #" + std::to_string(seq));
}

// Outcomes of a batch at BEGIN with COUNT acknowledged messages, as text:
// "0", an errno name or "-" for no answer; complaints after a bar.
std::string Match(const Bytes& datagram, uint32_t begin, uint32_t count) {
  g_complaints.clear();
  std::vector<int> errors(count, kNftNoAnswer);
  TakeAnswers(datagram.data(), datagram.size(), begin, count, errors.data(), Record);
  std::string s;
  for (int e : errors) {
    if (!s.empty()) s += " ";
    s += e == kNftNoAnswer ? "-" : e == 0 ? "0" : e == EEXIST ? "EEXIST" : std::to_string(e);
  }
  s += " |";
  for (const std::string& c : g_complaints) s += " " + c;
  return s;
}

TEST(TakeAnswers, Table) {
  Bytes truncated = Ack(11, 0);
  truncated.resize(truncated.size() - 8);
  Bytes short_error = Message(NLMSG_ERROR, 11, {0, 0, 0, 0});
  Bytes positive = Ack(11, 0);
  positive[16] = 5;  // error code +5: no negated errno
  Bytes zero_length = Ack(11, 0);
  zero_length[0] = zero_length[1] = zero_length[2] = zero_length[3] = 0;
  struct Row {
    const char* name;
    Bytes datagram;
    uint32_t begin, count;
    const char* want;
  } rows[] = {
      {"ack", Ack(11, 0), 10, 1, "0 |"},
      {"already there", Ack(11, -EEXIST), 10, 1, "EEXIST |"},
      {"nothing", {}, 10, 1, "- |"},
      {"set-up of three", Cat({Ack(11, 0), Ack(13, -EEXIST), Ack(12, 0)}), 10, 3, "0 0 EEXIST |"},
      // The batch's begin refused: every message is refused with it.
      {"begin refused", Ack(10, -EPERM), 10, 2, "1 1 |"},
      {"end refused after an ack", Cat({Ack(11, 0), Ack(13, -EINVAL)}), 10, 2, "0 22 |"},
      {"an ack of the end is nothing", Ack(12, 0), 10, 1,
       "- | an answer to a message never sent #12"},
      {"never sent", Cat({Ack(99, -EEXIST), Ack(11, 0)}), 10, 1,
       "0 | an answer to a message never sent #99"},
      {"answer to the batch before", Ack(8, -ENOENT), 10, 1,
       "- | an answer to a message never sent #8"},
      {"doubled", Cat({Ack(11, 0), Ack(11, -EEXIST)}), 10, 1,
       "0 | a second answer to one message #11"},
      {"a reply before the ack", Cat({Message(0x0a00, 11, {1, 0, 0, 0}), Ack(11, 0)}), 10, 1,
       "0 |"},
      {"a reply to nothing", Message(0x0a00, 50, {1, 0, 0, 0}), 10, 1,
       "- | an answer to a message never sent #50"},
      {"across the wrap", Cat({Ack(0xffffffff, 0), Ack(0, -EEXIST)}), 0xfffffffe, 2, "0 EEXIST |"},
      {"cut short", Cat({Ack(11, 0), truncated}), 10, 2,
       "0 - | a message length beyond the datagram #0"},
      {"short header", Bytes{1, 2, 3}, 10, 1, "- | a truncated message header #0"},
      {"short error", short_error, 10, 1, "- | a truncated error message #0"},
      {"no errno", positive, 10, 1, "- | an error code that is no errno #0"},
      {"length zero", zero_length, 10, 1, "- | a message length beyond the datagram #0"},
      {"no batch: every answer is a stray", Ack(1, -EEXIST), 0, 0,
       " | an answer to a message never sent #1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.want, Match(r.datagram, r.begin, r.count));
  }
}

// Attributes for an element dump, nested as the kernel nests them.
Bytes Attr(uint16_t type, const Bytes& data) {
  Bytes a;
  Put16(&a, static_cast<uint16_t>(4 + data.size()));
  Put16(&a, type);
  a.insert(a.end(), data.begin(), data.end());
  while (a.size() % 4) a.push_back(0);
  return a;
}
Bytes Be64(uint64_t v) {
  Bytes b;
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
Bytes Element(const Bytes& key, uint64_t timeout, uint64_t expires) {
  Bytes inner = Attr(NLA_F_NESTED | NFTA_SET_ELEM_KEY, Attr(NFTA_DATA_VALUE, key));
  if (timeout) inner = Cat({inner, Attr(NFTA_SET_ELEM_TIMEOUT, Be64(timeout))});
  if (expires) inner = Cat({inner, Attr(NFTA_SET_ELEM_EXPIRATION, Be64(expires))});
  return Attr(NLA_F_NESTED | NFTA_LIST_ELEM, inner);
}
Bytes Dump(const Bytes& elements) {
  Bytes body = {1, 0, 0, 0};  // nfgenmsg: inet
  body = Cat({body, Attr(NFTA_SET_ELEM_LIST_TABLE, {'d', 0}),
              Attr(NLA_F_NESTED | NFTA_SET_ELEM_LIST_ELEMENTS, elements)});
  return Message(0x0a00 | NFT_MSG_NEWSETELEM, 7, body);
}

std::string Elements(const Bytes& datagram) {
  size_t off = 0;
  NlAnswer a;
  const char* why = "";
  if (NextAnswer(datagram.data(), datagram.size(), &off, &a, &why) != kNlAnswer) return why;
  std::vector<NftElement> els;
  bool ok = ReadElements(a, &els, &why);
  std::string s;
  for (const NftElement& e : els) {
    s += std::to_string(e.addr.len) + ":" + std::to_string(e.addr.bytes[0]) + "." +
         std::to_string(e.addr.bytes[e.addr.len - 1]) + " " + std::to_string(e.timeout_ms) + "/" +
         std::to_string(e.expires_ms) + ";";
  }
  if (!ok) s += std::string(" ") + why;
  return s;
}

TEST(ReadElements, Table) {
  Bytes v6(16, 0);
  v6[0] = 0x20;
  v6[15] = 1;
  Bytes cut = Dump(Element({1, 2, 3, 4}, 0, 0));
  cut[16 + 4 + 8 + 0] = 200;  // the element list claims more than is there
  struct Row {
    const char* name;
    Bytes datagram;
    const char* want;
  } rows[] = {
      {"two", Dump(Cat({Element({1, 2, 3, 4}, 0, 0), Element(v6, 60000, 59000)})),
       "4:1.4 0/0;16:32.1 60000/59000;"},
      {"no elements", Dump({}), ""},
      {"a 5-byte key", Dump(Element({1, 2, 3, 4, 5}, 0, 0)),
       " an element key that is no 4- or 16-byte address"},
      {"a short timeout", Dump(Attr(NLA_F_NESTED | NFTA_LIST_ELEM,
                                    Cat({Attr(NLA_F_NESTED | NFTA_SET_ELEM_KEY,
                                              Attr(NFTA_DATA_VALUE, {1, 2, 3, 4})),
                                         Attr(NFTA_SET_ELEM_TIMEOUT, {1, 2})}))),
       " an element time that is not 8 bytes"},
      {"no key", Dump(Attr(NLA_F_NESTED | NFTA_LIST_ELEM, Attr(NFTA_SET_ELEM_TIMEOUT, Be64(1)))),
       " an element without a key"},
      {"good then bad", Dump(Cat({Element({9, 9, 9, 9}, 0, 0), Element({1}, 0, 0)})),
       "4:9.9 0/0; an element key that is no 4- or 16-byte address"},
      {"cut", cut, " a truncated attribute"},
      {"no family header", Message(0x0a00 | NFT_MSG_NEWSETELEM, 7, {}),
       " a truncated nf_tables message"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.want, Elements(r.datagram));
  }
}

// Interval end elements carry their flag.
TEST(ReadElements, IntervalEnd) {
  Bytes end = Attr(NLA_F_NESTED | NFTA_LIST_ELEM,
                   Cat({Attr(NLA_F_NESTED | NFTA_SET_ELEM_KEY, Attr(NFTA_DATA_VALUE, {1, 2, 4, 0})),
                        Attr(NFTA_SET_ELEM_FLAGS, {0, 0, 0, NFT_SET_ELEM_INTERVAL_END})}));
  Bytes datagram = Dump(Cat({end, Element({1, 2, 3, 0}, 0, 0)}));
  size_t off = 0;
  NlAnswer a;
  const char* why = "";
  ASSERT_EQ(NextAnswer(datagram.data(), datagram.size(), &off, &a, &why), kNlAnswer);
  std::vector<NftElement> els;
  ASSERT_TRUE(ReadElements(a, &els, &why)) << why;
  ASSERT_EQ(els.size(), 2u);
  EXPECT_TRUE(els[0].interval_end);
  EXPECT_FALSE(els[1].interval_end);
}

NftAddr Addr4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t prefix = 0xFF) {
  NftAddr x{4, {a, b, c, d}};
  x.prefix_len = prefix;
  return x;
}

std::string Text(const NftAddr& a) {
  std::string s;
  for (size_t i = 0; i < a.len; ++i) s += (i ? "." : "") + std::to_string(a.bytes[i]);
  return s + "/" + std::to_string(NftPrefixLen(a));
}

// The element after a network: its last address plus one, carried across
// bytes; none for a network that reaches the top of the space.
TEST(NftIntervalEnd, Table) {
  const struct {
    NftAddr net;
    const char* end;  // nullptr: none
  } rows[] = {
      {Addr4(198, 51, 100, 7), "198.51.100.8/32"},
      {Addr4(198, 51, 100, 255), "198.51.101.0/32"},
      {Addr4(198, 51, 100, 0, 24), "198.51.101.0/32"},
      {Addr4(10, 255, 255, 0, 24), "11.0.0.0/32"},
      {Addr4(10, 0, 0, 0, 8), "11.0.0.0/32"},
      {Addr4(128, 0, 0, 0, 1), nullptr},
      {Addr4(0, 0, 0, 0, 1), "128.0.0.0/32"},
      {Addr4(255, 255, 255, 0, 24), nullptr},
      {Addr4(255, 255, 255, 255), nullptr},
      {Addr4(0, 0, 0, 0, 0), nullptr},
      {Addr4(1, 2, 3, 4, 33), "1.2.3.5/32"},  // past the width: the address
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(Text(r.net));
    NftAddr end;
    bool has = NftIntervalEnd(r.net, &end);
    EXPECT_EQ(has, r.end != nullptr);
    if (has && r.end) {
      EXPECT_EQ(Text(end), r.end);
    }
  }
  NftAddr six{16, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}};
  six.prefix_len = 64;
  NftAddr end;
  ASSERT_TRUE(NftIntervalEnd(six, &end));
  EXPECT_EQ(end.bytes[7], 0);
  EXPECT_EQ(end.bytes[6], 1);
  EXPECT_EQ(end.bytes[8], 0xff);  // the host bits stay as they were: the caller clears them
}

NftElement El(const NftAddr& a, bool end = false, uint64_t timeout = 0) {
  NftElement e{};
  e.addr = a;
  e.interval_end = end;
  e.timeout_ms = timeout;
  return e;
}

std::string Networks(const std::vector<NftElement>& els, bool interval = true) {
  std::string s;
  for (const NftElement& e : NftNetworks(els, interval)) {
    s += Text(e.addr) + (e.timeout_ms ? " t" + std::to_string(e.timeout_ms) : "") + ";";
  }
  return s;
}

// Dumped elements become networks, whatever order the kernel gives them
// in: a first element with the end after it, a first element alone to the
// top, an end without a first passed over, a range made by hand in the
// networks it is made of, and a set that is no interval set as it is.
TEST(NftNetworks, Table) {
  const struct {
    const char* name;
    std::vector<NftElement> els;
    const char* want;
  } rows[] = {
      {"address and network, reversed",
       {El(Addr4(10, 1, 0, 6), true), El(Addr4(10, 1, 0, 5)), El(Addr4(10, 0, 1, 0), true),
        El(Addr4(10, 0, 0, 0), false, 3600000)},
       "10.0.0.0/24 t3600000;10.1.0.5/32;"},
      {"to the top", {El(Addr4(255, 255, 255, 0)), El(Addr4(0, 0, 0, 0), true)}, "255.255.255.0/24;"},
      {"adjacent", {El(Addr4(10, 0, 0, 0)), El(Addr4(10, 0, 1, 0), true), El(Addr4(10, 0, 1, 0)),
                    El(Addr4(10, 0, 2, 0), true)},
       "10.0.0.0/24;10.0.1.0/24;"},
      {"a range by hand", {El(Addr4(10, 0, 0, 1)), El(Addr4(10, 0, 0, 7), true)},
       "10.0.0.1/32;10.0.0.2/31;10.0.0.4/31;10.0.0.6/32;"},
      {"everything", {El(Addr4(0, 0, 0, 0))}, "0.0.0.0/0;"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Networks(r.els), r.want);
  }
  // A set that is no interval set: each element one address.
  EXPECT_EQ(Networks({El(Addr4(10, 0, 0, 9)), El(Addr4(10, 0, 0, 1), false, 5)}, false),
            "10.0.0.1/32 t5;10.0.0.9/32;");
}

}  // namespace
