// What we write for the kernel, read back by a reader that is not ours:
// Debian's libnftnl parses every request message of every batch we build
// (table, sets, chain, rules, elements, deletes and queries) and what it
// finds is what we meant. A walk of our own checks the attribute rules the
// kernel's parser holds us to and libnftnl does not look at: each message
// and attribute exactly fills its length, every attribute holds at least
// its header, and every attribute that holds attributes says so with
// NLA_F_NESTED.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <libnftnl/chain.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/set.h>
#include <libnftnl/table.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "nft/nft_messages.h"

namespace {

std::vector<const nlmsghdr*> Messages(const NetlinkWriter& w) {
  std::vector<const nlmsghdr*> out;
  size_t off = 0;
  while (off < w.size()) {
    auto* h = reinterpret_cast<const nlmsghdr*>(w.data() + off);
    EXPECT_GE(h->nlmsg_len, sizeof(nlmsghdr) + sizeof(nfgenmsg));
    EXPECT_LE(h->nlmsg_len, w.size() - off);
    if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > w.size() - off) break;
    out.push_back(h);
    off += NLMSG_ALIGN(h->nlmsg_len);
  }
  EXPECT_EQ(off, w.size()) << "the messages do not fill the buffer";
  return out;
}

int Msg(const nlmsghdr* h) { return h->nlmsg_type & 0xff; }
bool IsBatchEdge(const nlmsghdr* h) {
  return h->nlmsg_type == NFNL_MSG_BATCH_BEGIN || h->nlmsg_type == NFNL_MSG_BATCH_END;
}

// The attributes that hold attributes: by the message, the path of
// attribute types from its top ("4/1/2": the data of an expression of a
// rule) and, inside a rule's expression, the expression's name.
bool MustNest(int msg, const std::string& path, const std::string& expr) {
  switch (msg) {
    case NFT_MSG_NEWCHAIN:
      return path == std::to_string(NFTA_CHAIN_HOOK);
    case NFT_MSG_NEWSET: {
      const std::string set_expr = std::to_string(NFTA_SET_EXPR);
      return path == set_expr || path == set_expr + "/" + std::to_string(NFTA_EXPR_DATA);
    }
    case NFT_MSG_NEWRULE: {
      const std::string elem = std::to_string(NFTA_RULE_EXPRESSIONS) + "/" +
                               std::to_string(NFTA_LIST_ELEM);
      const std::string data = elem + "/" + std::to_string(NFTA_EXPR_DATA);
      if (path == std::to_string(NFTA_RULE_EXPRESSIONS) || path == elem || path == data) {
        return true;
      }
      if (expr == "cmp") return path == data + "/" + std::to_string(NFTA_CMP_DATA);
      if (expr == "immediate") {
        const std::string imm = data + "/" + std::to_string(NFTA_IMMEDIATE_DATA);
        return path == imm || path == imm + "/" + std::to_string(NFTA_DATA_VERDICT);
      }
      return false;
    }
    case NFT_MSG_NEWSETELEM:
    case NFT_MSG_DELSETELEM:
    case NFT_MSG_GETSETELEM: {
      const std::string list = std::to_string(NFTA_SET_ELEM_LIST_ELEMENTS);
      const std::string elem = list + "/" + std::to_string(NFTA_LIST_ELEM);
      return path == list || path == elem || path == elem + "/" + std::to_string(NFTA_SET_ELEM_KEY);
    }
  }
  return false;
}

// Walks the attributes in [p, p + n) of a message MSG at PATH (inside the
// expression EXPR of a rule, if any); counts the nested ones into *nests.
// Reports every broken rule.
void Walk(int msg, const std::string& path, std::string expr, const uint8_t* p, size_t n,
          int* nests) {
  size_t off = 0;
  while (off < n) {
    ASSERT_GE(n - off, size_t{NLA_HDRLEN}) << "bytes after the last attribute at " << path;
    uint16_t len, raw;
    memcpy(&len, p + off, 2);
    memcpy(&raw, p + off + 2, 2);
    uint16_t type = raw & NLA_TYPE_MASK;
    ASSERT_GE(len, NLA_HDRLEN) << "an attribute shorter than its header, type " << type;
    ASSERT_LE(len, n - off) << "an attribute past its parent, type " << type;
    // An expression of a rule begins with its name.
    if (msg == NFT_MSG_NEWRULE && path.find('/') != std::string::npos &&
        path.rfind('/') == path.find('/') && type == NFTA_EXPR_NAME) {
      expr = std::string(reinterpret_cast<const char*>(p + off + NLA_HDRLEN));
    }
    std::string at = path.empty() ? std::to_string(type) : path + "/" + std::to_string(type);
    bool nested = raw & NLA_F_NESTED;
    EXPECT_EQ(nested, MustNest(msg, at, expr)) << "message " << msg << ", attribute " << at;
    EXPECT_FALSE(raw & NLA_F_NET_BYTEORDER) << "attribute " << at;
    if (nested) {
      ++*nests;
      Walk(msg, at, expr, p + off + NLA_HDRLEN, len - NLA_HDRLEN, nests);
    }
    off += NLA_ALIGN(len);
  }
  EXPECT_EQ(off, n) << "the attributes do not fill " << path;
}

int WalkMessage(const nlmsghdr* h) {
  int nests = 0;
  const uint8_t* body = reinterpret_cast<const uint8_t*>(h) + NLMSG_HDRLEN + sizeof(nfgenmsg);
  Walk(Msg(h), "", "", body, h->nlmsg_len - NLMSG_HDRLEN - sizeof(nfgenmsg), &nests);
  return nests;
}

std::string Str(const char* s) { return s ? s : "(none)"; }

// One expression of a rule as text: its name and the attributes we write.
int ExprText(struct nftnl_expr* e, void* data) {
  auto* out = static_cast<std::string*>(data);
  std::string name = Str(nftnl_expr_get_str(e, NFTNL_EXPR_NAME));
  std::string s = name;
  if (name == "meta") {
    s += " key " + std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_META_KEY)) + " dreg " +
         std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_META_DREG));
  } else if (name == "cmp") {
    uint32_t len = 0;
    auto* d = static_cast<const uint8_t*>(nftnl_expr_get(e, NFTNL_EXPR_CMP_DATA, &len));
    s += " sreg " + std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_CMP_SREG)) + " op " +
         std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_CMP_OP)) + " data";
    for (uint32_t i = 0; d && i < len; ++i) s += " " + std::to_string(d[i]);
  } else if (name == "payload") {
    s += " dreg " + std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_PAYLOAD_DREG)) + " base " +
         std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_PAYLOAD_BASE)) + " offset " +
         std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET)) + " len " +
         std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_PAYLOAD_LEN));
  } else if (name == "lookup") {
    s += " set " + Str(nftnl_expr_get_str(e, NFTNL_EXPR_LOOKUP_SET)) + " sreg " +
         std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_LOOKUP_SREG));
  } else if (name == "immediate") {
    s += " dreg " + std::to_string(nftnl_expr_get_u32(e, NFTNL_EXPR_IMM_DREG)) + " verdict " +
         std::to_string(static_cast<int32_t>(nftnl_expr_get_u32(e, NFTNL_EXPR_IMM_VERDICT)));
  }
  *out += s + "; ";
  return 0;
}

// A request message as libnftnl reads it, as one line of text.
std::string Parsed(const nlmsghdr* h) {
  std::string flags = std::to_string(h->nlmsg_flags);
  switch (Msg(h)) {
    case NFT_MSG_NEWTABLE:
    case NFT_MSG_GETTABLE: {
      nftnl_table* t = nftnl_table_alloc();
      if (nftnl_table_nlmsg_parse(h, t) < 0) return "table: unreadable";
      std::string s = "table " + Str(nftnl_table_get_str(t, NFTNL_TABLE_NAME)) + " family " +
                      std::to_string(nftnl_table_get_u32(t, NFTNL_TABLE_FAMILY));
      nftnl_table_free(t);
      return s;
    }
    case NFT_MSG_NEWSET: {
      nftnl_set* t = nftnl_set_alloc();
      if (nftnl_set_nlmsg_parse(h, t) < 0) return "set: unreadable";
      std::string s = "set " + Str(nftnl_set_get_str(t, NFTNL_SET_TABLE)) + " " +
                      Str(nftnl_set_get_str(t, NFTNL_SET_NAME)) + " flags " +
                      std::to_string(nftnl_set_get_u32(t, NFTNL_SET_FLAGS)) + " key type " +
                      std::to_string(nftnl_set_get_u32(t, NFTNL_SET_KEY_TYPE)) + " len " +
                      std::to_string(nftnl_set_get_u32(t, NFTNL_SET_KEY_LEN)) + " id " +
                      std::to_string(nftnl_set_get_u32(t, NFTNL_SET_ID));
      std::string exprs;
      nftnl_set_expr_foreach(t, ExprText, &exprs);
      if (!exprs.empty()) s += " with " + exprs.substr(0, exprs.size() - 1);
      nftnl_set_free(t);
      return s;
    }
    case NFT_MSG_NEWCHAIN: {
      nftnl_chain* c = nftnl_chain_alloc();
      if (nftnl_chain_nlmsg_parse(h, c) < 0) return "chain: unreadable";
      std::string s =
          "chain " + Str(nftnl_chain_get_str(c, NFTNL_CHAIN_TABLE)) + " " +
          Str(nftnl_chain_get_str(c, NFTNL_CHAIN_NAME)) + " type " +
          Str(nftnl_chain_get_str(c, NFTNL_CHAIN_TYPE)) + " hook " +
          std::to_string(nftnl_chain_get_u32(c, NFTNL_CHAIN_HOOKNUM)) + " priority " +
          std::to_string(nftnl_chain_get_s32(c, NFTNL_CHAIN_PRIO)) + " policy " +
          std::to_string(nftnl_chain_get_u32(c, NFTNL_CHAIN_POLICY));
      nftnl_chain_free(c);
      return s;
    }
    case NFT_MSG_NEWRULE:
    case NFT_MSG_DELRULE: {
      nftnl_rule* r = nftnl_rule_alloc();
      if (nftnl_rule_nlmsg_parse(h, r) < 0) return "rule: unreadable";
      std::string s = std::string(Msg(h) == NFT_MSG_NEWRULE ? "rule " : "delete rules ") +
                      Str(nftnl_rule_get_str(r, NFTNL_RULE_TABLE)) + " " +
                      Str(nftnl_rule_get_str(r, NFTNL_RULE_CHAIN)) + ": ";
      nftnl_expr_foreach(r, ExprText, &s);
      nftnl_rule_free(r);
      return s;
    }
    case NFT_MSG_NEWSETELEM:
    case NFT_MSG_DELSETELEM:
    case NFT_MSG_GETSETELEM: {
      nftnl_set* t = nftnl_set_alloc();
      if (nftnl_set_elems_nlmsg_parse(h, t) < 0) return "elements: unreadable";
      std::string s = std::string(Msg(h) == NFT_MSG_NEWSETELEM   ? "add"
                                  : Msg(h) == NFT_MSG_DELSETELEM ? "delete"
                                                                 : "get") +
                      " in " + Str(nftnl_set_get_str(t, NFTNL_SET_TABLE)) + " " +
                      Str(nftnl_set_get_str(t, NFTNL_SET_NAME)) + ":";
      nftnl_set_elems_iter* it = nftnl_set_elems_iter_create(t);
      for (nftnl_set_elem* e = nftnl_set_elems_iter_next(it); e;
           e = nftnl_set_elems_iter_next(it)) {
        uint32_t len = 0;
        auto* key = static_cast<const uint8_t*>(nftnl_set_elem_get(e, NFTNL_SET_ELEM_KEY, &len));
        char text[INET6_ADDRSTRLEN] = "?";
        if (key && (len == 4 || len == 16))
          inet_ntop(len == 4 ? AF_INET : AF_INET6, key, text, sizeof text);
        s += std::string(" ") + text;
        if (nftnl_set_elem_is_set(e, NFTNL_SET_ELEM_TIMEOUT))
          s += " timeout " + std::to_string(nftnl_set_elem_get_u64(e, NFTNL_SET_ELEM_TIMEOUT));
        if (nftnl_set_elem_is_set(e, NFTNL_SET_ELEM_FLAGS))
          s += " flags " + std::to_string(nftnl_set_elem_get_u32(e, NFTNL_SET_ELEM_FLAGS));
      }
      nftnl_set_elems_iter_destroy(it);
      nftnl_set_free(t);
      return s;
    }
  }
  return "message " + std::to_string(h->nlmsg_type) + ": no reader here";
}

// Every message of a buffer as text: the batch edges by their sequence
// numbers, the requests by what libnftnl reads in them, each with its
// sequence number and flags; and the attribute walk of each request.
std::string Read(const NetlinkWriter& w) {
  std::string s;
  for (const nlmsghdr* h : Messages(w)) {
    s += "#" + std::to_string(h->nlmsg_seq) + " ";
    auto* g = reinterpret_cast<const nfgenmsg*>(reinterpret_cast<const uint8_t*>(h) + NLMSG_HDRLEN);
    if (IsBatchEdge(h)) {
      s += h->nlmsg_type == NFNL_MSG_BATCH_BEGIN ? "begin" : "end";
      s += " res_id " + std::to_string(ntohs(g->res_id)) + "\n";
      continue;
    }
    EXPECT_EQ(h->nlmsg_type >> 8, NFNL_SUBSYS_NFTABLES);
    EXPECT_EQ(g->nfgen_family, NFPROTO_INET);
    EXPECT_EQ(g->version, NFNETLINK_V0);
    WalkMessage(h);
    s += "[" + std::to_string(h->nlmsg_flags) + "] " + Parsed(h) + "\n";
  }
  return s;
}

constexpr int kAck = NLM_F_REQUEST | NLM_F_ACK;
constexpr int kCreate = kAck | NLM_F_CREATE;
constexpr int kExcl = kCreate | NLM_F_EXCL;
// A batch's adds but the last: answered only when refused.
constexpr int kQuietExcl = kExcl & ~NLM_F_ACK;
std::string F(int flags) { return "[" + std::to_string(flags) + "] "; }

NftAddr V4(const char* text) {
  NftAddr a{4, {}};
  inet_pton(AF_INET, text, a.bytes);
  return a;
}
NftAddr V6(const char* text) {
  NftAddr a{16, {}};
  inet_pton(AF_INET6, text, a.bytes);
  return a;
}

TEST(NftnlReadsOurMessages, SetUp) {
  NetlinkWriter w;
  // Counters on all sets but banned6, as for a table whose banned6 an
  // older daemon made.
  EXPECT_EQ(WriteSetUp(&w, 100, kNftCountAll & ~2u), 113u);
  const std::string rule_tail =
      "counter; immediate dreg 0 verdict " + std::to_string(NF_DROP) + "; \n";
  const std::string want =
      "#100 begin res_id 10\n"
      "#101 " + F(kCreate) + "table dropmoat family 1\n"
      "#102 " + F(kCreate) + "set dropmoat banned4 flags 16 key type 7 len 4 id 1 with counter;\n"
      "#103 " + F(kCreate) + "set dropmoat banned6 flags 16 key type 8 len 16 id 2\n"
      // The network sets: NFT_SET_INTERVAL (4) besides NFT_SET_TIMEOUT.
      "#104 " + F(kCreate) + "set dropmoat banned4net flags 20 key type 7 len 4 id 3 with counter;\n"
      "#105 " + F(kCreate) + "set dropmoat banned6net flags 20 key type 8 len 16 id 4 with counter;\n"
      "#106 " + F(kCreate) + "chain dropmoat prerouting type filter hook 0 priority -300 policy 1\n"
      "#107 " + F(kAck) + "delete rules dropmoat prerouting: \n"
      "#108 " + F(kCreate | NLM_F_APPEND) + "rule dropmoat prerouting: meta key 15 dreg 1; "
      "cmp sreg 1 op 0 data 2; payload dreg 1 base 1 offset 12 len 4; "
      "lookup set banned4 sreg 1; " + rule_tail +
      "#109 " + F(kCreate | NLM_F_APPEND) + "rule dropmoat prerouting: meta key 15 dreg 1; "
      "cmp sreg 1 op 0 data 10; payload dreg 1 base 1 offset 8 len 16; "
      "lookup set banned6 sreg 1; " + rule_tail +
      "#110 " + F(kCreate | NLM_F_APPEND) + "rule dropmoat prerouting: meta key 15 dreg 1; "
      "cmp sreg 1 op 0 data 2; payload dreg 1 base 1 offset 12 len 4; "
      "lookup set banned4net sreg 1; " + rule_tail +
      "#111 " + F(kCreate | NLM_F_APPEND) + "rule dropmoat prerouting: meta key 15 dreg 1; "
      "cmp sreg 1 op 0 data 10; payload dreg 1 base 1 offset 8 len 16; "
      "lookup set banned6net sreg 1; " + rule_tail +
      "#112 end res_id 10\n";
  EXPECT_EQ(Read(w), want);
}

TEST(NftnlReadsOurMessages, Elements) {
  const NftAddr addrs[] = {V4("198.51.100.7"), V6("2001:db8::1"), V4("0.0.0.1"),
                           V6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe")};
  const uint64_t timeouts[] = {0, 60000, 1, UINT64_MAX / 2};
  NetlinkWriter w;
  EXPECT_EQ(WriteAddElements(&w, 7, addrs, timeouts, 4), 13u);
  EXPECT_EQ(Read(w),
            "#7 begin res_id 10\n"
            "#8 " + F(kQuietExcl) + "add in dropmoat banned4: 198.51.100.7\n"
            "#9 " + F(kQuietExcl) + "add in dropmoat banned6: 2001:db8::1 timeout 60000\n"
            "#10 " + F(kQuietExcl) + "add in dropmoat banned4: 0.0.0.1 timeout 1\n"
            "#11 " + F(kExcl) + "add in dropmoat banned6: ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"
            " timeout " + std::to_string(UINT64_MAX / 2) + "\n"
            "#12 end res_id 10\n");
  w.Clear();
  WriteAddElement(&w, 20, V4("203.0.113.9"), 5000);
  EXPECT_EQ(Read(w), "#20 begin res_id 10\n"
                     "#21 " + F(kExcl) + "add in dropmoat banned4: 203.0.113.9 timeout 5000\n"
                     "#22 end res_id 10\n");
  w.Clear();
  WriteDeleteElement(&w, 30, V6("2001:db8::77"));
  EXPECT_EQ(Read(w), "#30 begin res_id 10\n"
                     "#31 " + F(kAck) + "delete in dropmoat banned6: 2001:db8::77\n"
                     "#32 end res_id 10\n");
  w.Clear();
  WriteDeleteElement(&w, 40, V4("192.0.2.1"));
  EXPECT_EQ(Read(w), "#40 begin res_id 10\n"
                     "#41 " + F(kAck) + "delete in dropmoat banned4: 192.0.2.1\n"
                     "#42 end res_id 10\n");
}

// A network goes to its family's network set as its first address, with
// the timeout, and the address after its last, flagged as the interval's
// end (NFT_SET_ELEM_INTERVAL_END, 1); one that reaches the top has no end.
// Its deletion names both; its query the first alone.
TEST(NftnlReadsOurMessages, Networks) {
  NftAddr nets[] = {V4("198.51.100.0"), V6("2001:db8::"), V4("255.255.255.0")};
  nets[0].prefix_len = 24;
  nets[1].prefix_len = 64;
  nets[2].prefix_len = 24;
  const uint64_t timeouts[] = {60000, 0, 0};
  NetlinkWriter w;
  EXPECT_EQ(WriteAddElements(&w, 7, nets, timeouts, 3), 12u);
  EXPECT_EQ(Read(w),
            "#7 begin res_id 10\n"
            "#8 " + F(kQuietExcl) + "add in dropmoat banned4net: 198.51.100.0 timeout 60000 "
            "198.51.101.0 flags 1\n"
            "#9 " + F(kQuietExcl) + "add in dropmoat banned6net: 2001:db8:: 2001:db8:0:1:: flags 1\n"
            "#10 " + F(kExcl) + "add in dropmoat banned4net: 255.255.255.0\n"
            "#11 end res_id 10\n");
  w.Clear();
  WriteDeleteElement(&w, 30, nets[1]);
  EXPECT_EQ(Read(w), "#30 begin res_id 10\n"
                     "#31 " + F(kAck) + "delete in dropmoat banned6net: 2001:db8:: 2001:db8:0:1:: "
                     "flags 1\n"
                     "#32 end res_id 10\n");
  w.Clear();
  WriteGetElement(&w, 50, V4("198.51.100.8"), kNftNets4);
  EXPECT_EQ(Read(w), "#50 " + F(kAck) + "get in dropmoat banned4net: 198.51.100.8\n");
}

// The bulk add that puts bans back: one message of many elements of one
// set, not exclusive, each with its own timeout or none.
TEST(NftnlReadsOurMessages, ElementList) {
  const NftAddr v4[] = {V4("198.51.100.7"), V4("198.51.100.8"), V4("0.0.0.1")};
  const uint64_t t4[] = {0, 60000, 1};
  NetlinkWriter w;
  WriteAddElementList(&w, 50, v4, t4, 3);
  EXPECT_EQ(Read(w), "#50 begin res_id 10\n"
                     "#51 " + F(kCreate) + "add in dropmoat banned4: 198.51.100.7 198.51.100.8"
                     " timeout 60000 0.0.0.1 timeout 1\n"
                     "#52 end res_id 10\n");
  const NftAddr v6[] = {V6("2001:db8::1"), V6("2001:db8::2")};
  const uint64_t t6[] = {5000, 0};
  w.Clear();
  WriteAddElementList(&w, 60, v6, t6, 2);
  EXPECT_EQ(Read(w), "#60 begin res_id 10\n"
                     "#61 " + F(kCreate) + "add in dropmoat banned6: 2001:db8::1 timeout 5000"
                     " 2001:db8::2\n"
                     "#62 end res_id 10\n");
  // Networks go to their family's network set, each with its end element.
  NftAddr nets[] = {V4("198.51.100.0"), V4("203.0.113.128")};
  nets[0].prefix_len = 24;
  nets[1].prefix_len = 25;
  const uint64_t tn[] = {7000, 0};
  w.Clear();
  WriteAddElementList(&w, 70, nets, tn, 2);
  EXPECT_EQ(Read(w), "#70 begin res_id 10\n"
                     "#71 " + F(kCreate) + "add in dropmoat banned4net: 198.51.100.0 timeout 7000"
                     " 198.51.101.0 flags 1 203.0.113.128 203.0.114.0 flags 1\n"
                     "#72 end res_id 10\n");
}

TEST(NftnlReadsOurMessages, Queries) {
  NetlinkWriter w;
  WriteGetElement(&w, 50, V4("198.51.100.8"));
  EXPECT_EQ(Read(w), "#50 " + F(kAck) + "get in dropmoat banned4: 198.51.100.8\n");
  w.Clear();
  WriteGetTable(&w, 51);
  EXPECT_EQ(Read(w), "#51 " + F(kAck) + "table dropmoat family 1\n");
  w.Clear();
  WriteDumpElements(&w, 52, kNftSet6);
  EXPECT_EQ(Read(w), "#52 " + F(NLM_F_REQUEST | NLM_F_DUMP) + "get in dropmoat banned6:\n");
}

// The walk itself refuses what breaks the rules: an attribute shorter than
// its header, one past its parent, a nest without its flag.
TEST(NftnlReadsOurMessages, TheWalkSeesBrokenAttributes) {
  NetlinkWriter w;
  WriteAddElement(&w, 1, V4("198.51.100.7"), 0);
  std::vector<const nlmsghdr*> m = Messages(w);
  ASSERT_EQ(m.size(), 3u);
  std::vector<uint8_t> add(reinterpret_cast<const uint8_t*>(m[1]),
                           reinterpret_cast<const uint8_t*>(m[1]) + m[1]->nlmsg_len);
  // The first attribute (the table name) begins after the two headers.
  const size_t first = NLMSG_HDRLEN + sizeof(nfgenmsg);
  auto walk = [](std::vector<uint8_t> b) {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      WalkMessage(reinterpret_cast<const nlmsghdr*>(b.data()));
    }
    return failures.size();
  };
  EXPECT_EQ(walk(add), 0u);
  std::vector<uint8_t> b = add;
  b[first] = 3;  // a length below the attribute header
  b[first + 1] = 0;
  EXPECT_GT(walk(b), 0u);
  b = add;
  b[first] = 0xff;  // past the message
  b[first + 1] = 0x7f;
  EXPECT_GT(walk(b), 0u);
  // The element list without NLA_F_NESTED: the table's name ("dropmoat",
  // 16 bytes padded), the set's ("banned4", 12), then the list's header,
  // whose type's high byte holds the flag.
  b = add;
  ASSERT_EQ(b[first + 16 + 12 + 2], NFTA_SET_ELEM_LIST_ELEMENTS);
  b[first + 16 + 12 + 3] &= static_cast<uint8_t>(~(NLA_F_NESTED >> 8));
  EXPECT_GT(walk(b), 0u);
}

}  // namespace
