/*
 * Builds nf_tables requests as bytes in the caller's NetlinkWriter; sending them and reading the
 * answers is done by the socket code. Changes to the ruleset are framed by BeginBatch and
 * EndBatch, so that the kernel applies them as one transaction, while the queries and the dump are
 * written bare. An address picks its own set: NftPrefixLen tells a network from a single address,
 * NftSetOf turns that and the length into a set name, and NftIntervalEnd supplies the second
 * element that a network needs. Sequence numbers must rise by one per message from the begin
 * message on, because the answers are matched to requests by them.
 */
#include "nft/nft_messages.h"

#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <endian.h>
#include <sys/socket.h>

const char kNftTable[] = "dropmoat";
const char kNftChain[] = "prerouting";
const char kNftSet4[] = "banned4";
const char kNftSet6[] = "banned6";
const char kNftNets4[] = "banned4net";
const char kNftNets6[] = "banned6net";
// The order carries meaning: WriteSetUp takes the odd indexes as IPv6 and indexes 2 and 3 as
// interval sets, and both the COUNTED bits and SetUpStepOfSet count by it.
const char* const kNftSets[4] = {kNftSet4, kNftSet6, kNftNets4, kNftNets6};

namespace {

// The key types by which nft names a set's elements (ipv4_addr,
// ipv6_addr). The kernel only stores them; the listing tools read them.
constexpr uint32_t kKeyTypeIpv4 = 7;
constexpr uint32_t kKeyTypeIpv6 = 8;
// The raw priority: before connection tracking (-200) sees the packet.
constexpr int32_t kRawPriority = -300;

// A netfilter message type holds the subsystem in its high byte and the subsystem's own message
// number in the low one.
uint16_t NftType(int msg) { return static_cast<uint16_t>(NFNL_SUBSYS_NFTABLES << 8 | msg); }

// Without NLM_F_EXCL an object that is there already is no error, which lets the set-up run again
// over an existing table.
constexpr uint16_t kAckedCreate = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_ACK;
// EEXIST when the element is there already.
constexpr uint16_t kExclusiveAdd = kAckedCreate | NLM_F_EXCL;
// The same answered only when refused.
constexpr uint16_t kQuietExclusiveAdd = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL;

void BeginBatch(NetlinkWriter* w, uint32_t seq) {
  // The begin message has no attributes, so it is closed as soon as it is opened. Its last header
  // field names the subsystem the whole batch is for, in network byte order.
  w->EndMessage(w->BeginMessage(NFNL_MSG_BATCH_BEGIN, NLM_F_REQUEST, seq, AF_UNSPEC,
                                htobe16(NFNL_SUBSYS_NFTABLES)));
}

void EndBatch(NetlinkWriter* w, uint32_t seq) {
  w->EndMessage(w->BeginMessage(NFNL_MSG_BATCH_END, NLM_F_REQUEST, seq, AF_UNSPEC,
                                htobe16(NFNL_SUBSYS_NFTABLES)));
}

size_t BeginRequest(NetlinkWriter* w, int msg, uint16_t flags, uint32_t seq) {
  // The family must be the table's own, inet, for IPv4 and IPv6 requests alike; the returned mark
  // goes to EndMessage once the attributes are written.
  return w->BeginMessage(NftType(msg), flags, seq, NFPROTO_INET, 0);
}

void WriteSet(NetlinkWriter* w, uint32_t seq, const char* name, uint32_t key_type,
              uint32_t key_len, uint32_t id, uint32_t flags, bool counted) {
  size_t m = BeginRequest(w, NFT_MSG_NEWSET, kAckedCreate, seq);
  w->AttrString(NFTA_SET_TABLE, kNftTable);
  w->AttrString(NFTA_SET_NAME, name);
  w->AttrU32Be(NFTA_SET_FLAGS, flags);
  w->AttrU32Be(NFTA_SET_KEY_TYPE, key_type);
  w->AttrU32Be(NFTA_SET_KEY_LEN, key_len);
  // The id names the set within its transaction, so each set of one batch needs its own.
  w->AttrU32Be(NFTA_SET_ID, id);
  if (counted) {
    // One expression, so the single form, which kernels before the list
    // form (NFTA_SET_EXPRESSIONS) read too. Its data stays empty: each
    // element's counter starts at zero.
    size_t expr = w->BeginNest(NFTA_SET_EXPR);
    w->AttrString(NFTA_EXPR_NAME, "counter");
    w->EndNest(w->BeginNest(NFTA_EXPR_DATA));
    w->EndNest(expr);
  }
  w->EndMessage(m);
}

void WriteChain(NetlinkWriter* w, uint32_t seq) {
  size_t m = BeginRequest(w, NFT_MSG_NEWCHAIN, kAckedCreate, seq);
  w->AttrString(NFTA_CHAIN_TABLE, kNftTable);
  w->AttrString(NFTA_CHAIN_NAME, kNftChain);
  size_t hook = w->BeginNest(NFTA_CHAIN_HOOK);
  w->AttrU32Be(NFTA_HOOK_HOOKNUM, NF_INET_PRE_ROUTING);
  // The attribute is unsigned on the wire, so the negative priority travels as its two's
  // complement: -300 becomes 0xFFFFFED4.
  w->AttrU32Be(NFTA_HOOK_PRIORITY, static_cast<uint32_t>(kRawPriority));
  w->EndNest(hook);
  // Packets that no drop rule matches pass on.
  w->AttrU32Be(NFTA_CHAIN_POLICY, NF_ACCEPT);
  w->AttrString(NFTA_CHAIN_TYPE, "filter");
  w->EndMessage(m);
}

// One expression of a rule: its name, then its attributes from FILL.
template <typename Fill>
void Expr(NetlinkWriter* w, const char* name, Fill fill) {
  size_t elem = w->BeginNest(NFTA_LIST_ELEM);
  w->AttrString(NFTA_EXPR_NAME, name);
  size_t data = w->BeginNest(NFTA_EXPR_DATA);
  fill();
  w->EndNest(data);
  w->EndNest(elem);
}

// meta nfproto == PROTO, then the source address (OFFSET, LEN in the
// network header) looked up in SET; a hit is counted and dropped.
void WriteDropRule(NetlinkWriter* w, uint32_t seq, uint8_t proto, uint32_t offset,
                   uint32_t len, const char* set) {
  size_t m = BeginRequest(w, NFT_MSG_NEWRULE,
                          NLM_F_REQUEST | NLM_F_CREATE | NLM_F_APPEND | NLM_F_ACK, seq);
  w->AttrString(NFTA_RULE_TABLE, kNftTable);
  w->AttrString(NFTA_RULE_CHAIN, kNftChain);
  size_t exprs = w->BeginNest(NFTA_RULE_EXPRESSIONS);
  // An inet chain sees both families, so the protocol is tested before the header is read: the
  // same offset in the other family's header holds other bytes. A failed comparison ends the rule
  // for that packet.
  Expr(w, "meta", [&] {
    w->AttrU32Be(NFTA_META_KEY, NFT_META_NFPROTO);
    w->AttrU32Be(NFTA_META_DREG, NFT_REG_1);
  });
  Expr(w, "cmp", [&] {
    w->AttrU32Be(NFTA_CMP_SREG, NFT_REG_1);
    w->AttrU32Be(NFTA_CMP_OP, NFT_CMP_EQ);
    size_t d = w->BeginNest(NFTA_CMP_DATA);
    w->Attr(NFTA_DATA_VALUE, &proto, 1);
    w->EndNest(d);
  });
  // Register 1 is reused: the protocol in it has been compared by now, and the source address
  // takes its place as the lookup key.
  Expr(w, "payload", [&] {
    w->AttrU32Be(NFTA_PAYLOAD_DREG, NFT_REG_1);
    w->AttrU32Be(NFTA_PAYLOAD_BASE, NFT_PAYLOAD_NETWORK_HEADER);
    w->AttrU32Be(NFTA_PAYLOAD_OFFSET, offset);
    w->AttrU32Be(NFTA_PAYLOAD_LEN, len);
  });
  Expr(w, "lookup", [&] {
    w->AttrString(NFTA_LOOKUP_SET, set);
    w->AttrU32Be(NFTA_LOOKUP_SREG, NFT_REG_1);
  });
  // Expressions run in order and a failed lookup ends the rule, so only packets about to be
  // dropped are counted.
  Expr(w, "counter", [] {});
  Expr(w, "immediate", [&] {
    w->AttrU32Be(NFTA_IMMEDIATE_DREG, NFT_REG_VERDICT);
    size_t d = w->BeginNest(NFTA_IMMEDIATE_DATA);
    size_t v = w->BeginNest(NFTA_DATA_VERDICT);
    w->AttrU32Be(NFTA_VERDICT_CODE, NF_DROP);
    w->EndNest(v);
    w->EndNest(d);
  });
  w->EndNest(exprs);
  w->EndMessage(m);
}

void WriteElement(NetlinkWriter* w, const NftAddr& addr, uint64_t timeout_ms, bool end) {
  size_t elem = w->BeginNest(NFTA_LIST_ELEM);
  size_t key = w->BeginNest(NFTA_SET_ELEM_KEY);
  w->Attr(NFTA_DATA_VALUE, addr.bytes, addr.len);
  w->EndNest(key);
  if (end) w->AttrU32Be(NFTA_SET_ELEM_FLAGS, NFT_SET_ELEM_INTERVAL_END);
  // No timeout is expressed by leaving the attribute out, not by sending a zero.
  if (timeout_ms) w->AttrU64Be(NFTA_SET_ELEM_TIMEOUT, timeout_ms);
  w->EndNest(elem);
}

// One message for ADDR in SET (by default NftSetOf(ADDR)): its element
// and, for a network unless WITH_END is false (a query) or it reaches the
// top, its end element.
void WriteElements(NetlinkWriter* w, int msg, uint16_t flags, uint32_t seq, const NftAddr& addr,
                   uint64_t timeout_ms, bool with_end = true, const char* set = nullptr) {
  size_t m = BeginRequest(w, msg, flags, seq);
  w->AttrString(NFTA_SET_ELEM_LIST_TABLE, kNftTable);
  w->AttrString(NFTA_SET_ELEM_LIST_SET, set ? set : NftSetOf(addr));
  size_t list = w->BeginNest(NFTA_SET_ELEM_LIST_ELEMENTS);
  WriteElement(w, addr, timeout_ms, false);
  NftAddr end;
  bool network = NftPrefixLen(addr) < addr.len * 8u;
  // The end element carries no timeout of its own; the network's first element holds it.
  if (with_end && network && NftIntervalEnd(addr, &end)) WriteElement(w, end, 0, true);
  w->EndNest(list);
  w->EndMessage(m);
}

void WriteElementRequest(NetlinkWriter* w, int msg, uint16_t flags, uint32_t seq,
                         const NftAddr& addr, uint64_t timeout_ms) {
  BeginBatch(w, seq);
  WriteElements(w, msg, flags, seq + 1, addr, timeout_ms);
  EndBatch(w, seq + 2);
}

}  // namespace

unsigned NftPrefixLen(const NftAddr& a) {
  // A length past the width is cut to it: the default 0xFF gives 32 for an IPv4 address, which
  // callers then read as a single address.
  unsigned width = a.len * 8u;
  return a.prefix_len < width ? a.prefix_len : width;
}

bool NftIntervalEnd(const NftAddr& a, NftAddr* end) {
  *end = a;
  // END must be another object than A, since A's prefix is read after this write. The mark makes
  // the end a plain address, not a network.
  end->prefix_len = 0xFF;
  // Adds 1 at the prefix's last bit, carrying toward the first byte.
  unsigned bit = NftPrefixLen(a);  // the network has 2^(width - bit) addresses
  // A prefix of 0 covers the whole space, so nothing follows it; bit - 1 below would also wrap.
  if (bit == 0) return false;
  int byte = static_cast<int>((bit - 1) / 8);
  unsigned add = 1u << (7 - (bit - 1) % 8);
  for (; byte >= 0; --byte) {
    unsigned sum = end->bytes[byte] + add;
    end->bytes[byte] = static_cast<uint8_t>(sum);
    if (sum < 256) return true;
    add = 1;
  }
  return false;  // carried out of the first byte: the top of the space
}

const char* NftSetFor(size_t len) {
  if (len == 4) return kNftSet4;
  if (len == 16) return kNftSet6;
  return nullptr;
}

const char* NftNetsFor(size_t len) {
  if (len == 4) return kNftNets4;
  if (len == 16) return kNftNets6;
  return nullptr;
}

const char* NftSetOf(const NftAddr& a) {
  // The result is nullptr for a length other than 4 and 16.
  return NftPrefixLen(a) < a.len * 8u ? NftNetsFor(a.len) : NftSetFor(a.len);
}

uint32_t WriteSetUp(NetlinkWriter* w, uint32_t seq, unsigned counted) {
  // With SEQ 100 the begin takes 100, the table 101, the sets 102 to 105, the chain 106, the
  // rules' removal 107, the new rules 108 to 111 and the end 112; 113 is returned. Adding or
  // moving a request shifts these, and kSetUpRequests and SetUpStepOfSet must follow.
  BeginBatch(w, seq++);
  size_t m = BeginRequest(w, NFT_MSG_NEWTABLE, kAckedCreate, seq++);
  w->AttrString(NFTA_TABLE_NAME, kNftTable);
  w->EndMessage(m);
  for (unsigned i = 0; i < 4; ++i) {
    bool v6 = i % 2 == 1;
    uint32_t flags = i < 2 ? NFT_SET_TIMEOUT : NFT_SET_TIMEOUT | NFT_SET_INTERVAL;
    WriteSet(w, seq++, kNftSets[i], v6 ? kKeyTypeIpv6 : kKeyTypeIpv4, v6 ? 16 : 4, i + 1, flags,
             (counted >> i & 1) != 0);
  }
  WriteChain(w, seq++);
  // No handle: every rule of our chain goes, and the four below replace them.
  m = BeginRequest(w, NFT_MSG_DELRULE, NLM_F_REQUEST | NLM_F_ACK, seq++);
  w->AttrString(NFTA_RULE_TABLE, kNftTable);
  w->AttrString(NFTA_RULE_CHAIN, kNftChain);
  w->EndMessage(m);
  // The source address starts at byte 12 of an IPv4 header and at byte 8 of an IPv6 one.
  WriteDropRule(w, seq++, NFPROTO_IPV4, 12, 4, kNftSet4);   // ip saddr
  WriteDropRule(w, seq++, NFPROTO_IPV6, 8, 16, kNftSet6);   // ip6 saddr
  WriteDropRule(w, seq++, NFPROTO_IPV4, 12, 4, kNftNets4);
  WriteDropRule(w, seq++, NFPROTO_IPV6, 8, 16, kNftNets6);
  EndBatch(w, seq++);
  return seq;
}

void WriteAddElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr, uint64_t timeout_ms) {
  WriteAddElements(w, seq, &addr, &timeout_ms, 1);
}

uint32_t WriteAddElements(NetlinkWriter* w, uint32_t seq, const NftAddr* addrs,
                          const uint64_t* timeouts_ms, size_t count) {
  BeginBatch(w, seq++);
  for (size_t i = 0; i < count; ++i) {
    // The last add asks for an acknowledgement, so a batch that succeeds still yields one answer.
    // Three adds from SEQ 10 use 11, 12 and 13, the end uses 14, and 15 is returned.
    uint16_t flags = i + 1 == count ? kExclusiveAdd : kQuietExclusiveAdd;
    WriteElements(w, NFT_MSG_NEWSETELEM, flags, seq++, addrs[i], timeouts_ms[i]);
  }
  EndBatch(w, seq++);
  return seq;
}

void WriteAddElementList(NetlinkWriter* w, uint32_t seq, const NftAddr* addrs,
                         const uint64_t* timeouts_ms, size_t count) {
  BeginBatch(w, seq);
  size_t m = BeginRequest(w, NFT_MSG_NEWSETELEM, kAckedCreate, seq + 1);
  w->AttrString(NFTA_SET_ELEM_LIST_TABLE, kNftTable);
  // The first element chooses the set for the whole message.
  w->AttrString(NFTA_SET_ELEM_LIST_SET, count ? NftSetOf(addrs[0]) : NftSetFor(0));
  size_t list = w->BeginNest(NFTA_SET_ELEM_LIST_ELEMENTS);
  for (size_t i = 0; i < count; ++i) {
    WriteElement(w, addrs[i], timeouts_ms[i], false);
    NftAddr end;
    bool network = NftPrefixLen(addrs[i]) < addrs[i].len * 8u;
    if (network && NftIntervalEnd(addrs[i], &end)) WriteElement(w, end, 0, true);
  }
  w->EndNest(list);
  w->EndMessage(m);
  EndBatch(w, seq + 2);
}

void WriteDeleteElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr) {
  WriteElementRequest(w, NFT_MSG_DELSETELEM, NLM_F_REQUEST | NLM_F_ACK, seq, addr, 0);
}

void WriteGetElement(NetlinkWriter* w, uint32_t seq, const NftAddr& addr, const char* set) {
  // Only the first element is asked for, even for a network, so no end element is written.
  WriteElements(w, NFT_MSG_GETSETELEM, NLM_F_REQUEST | NLM_F_ACK, seq, addr, 0, false, set);
}

uint32_t WriteReplaceElements(NetlinkWriter* w, uint32_t seq, const NftAddr* inside, size_t count,
                              const NftAddr& net, uint64_t timeout_ms) {
  BeginBatch(w, seq++);
  for (size_t i = 0; i < count; ++i) {
    // The deletions come before the add because the networks inside overlap the new one, which the
    // interval set would refuse while they are there. Being in one transaction, they take effect
    // together with the add or not at all.
    WriteElements(w, NFT_MSG_DELSETELEM, NLM_F_REQUEST | NLM_F_ACK, seq++, inside[i], 0);
  }
  WriteElements(w, NFT_MSG_NEWSETELEM, kExclusiveAdd, seq++, net, timeout_ms);
  EndBatch(w, seq++);
  return seq;
}

void WriteGetTable(NetlinkWriter* w, uint32_t seq) {
  size_t m = BeginRequest(w, NFT_MSG_GETTABLE, NLM_F_REQUEST | NLM_F_ACK, seq);
  w->AttrString(NFTA_TABLE_NAME, kNftTable);
  w->EndMessage(m);
}

void WriteDumpElements(NetlinkWriter* w, uint32_t seq, const char* set) {
  // No acknowledgement is asked for: a dump closes with its own NLMSG_DONE, which NftDumpElements
  // waits for.
  size_t m = BeginRequest(w, NFT_MSG_GETSETELEM, NLM_F_REQUEST | NLM_F_DUMP, seq);
  w->AttrString(NFTA_SET_ELEM_LIST_TABLE, kNftTable);
  w->AttrString(NFTA_SET_ELEM_LIST_SET, set);
  w->EndMessage(m);
}
