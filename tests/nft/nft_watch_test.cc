// The reading of nf_tables notifications, on datagrams written here: what
// another program removed from our table counts, its own changes (the
// daemon's port), a change that puts back what it took (another
// instance's set-up), other tables, other families and other chains or
// sets do not.
#include <gtest/gtest.h>

#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>

#include <cstring>
#include <string>
#include <vector>

#include "nft/netlink_writer.h"
#include "nft/nft_watch.h"

namespace {

constexpr uint32_t kOwn = 4242;
constexpr uint32_t kOther = 77;

// One notification: MSG on the object NAME of TABLE (family FAMILY), made
// through the port PID.
struct Notice {
  int msg;
  uint8_t family;
  const char* table;
  const char* name;
  uint32_t pid;
};

void Write(NetlinkWriter* w, const Notice& n) {
  size_t start = w->size();
  size_t m = w->BeginMessage(static_cast<uint16_t>(NFNL_SUBSYS_NFTABLES << 8 | n.msg), 0, 1,
                             n.family, 0);
  switch (n.msg) {
    case NFT_MSG_DELTABLE: w->AttrString(NFTA_TABLE_NAME, n.table); break;
    case NFT_MSG_DELCHAIN:
    case NFT_MSG_NEWCHAIN:
      w->AttrString(NFTA_CHAIN_TABLE, n.table);
      w->AttrString(NFTA_CHAIN_NAME, n.name);
      break;
    case NFT_MSG_DELRULE:
    case NFT_MSG_NEWRULE:
      w->AttrString(NFTA_RULE_TABLE, n.table);
      w->AttrString(NFTA_RULE_CHAIN, n.name);
      break;
    case NFT_MSG_DELSET:
    case NFT_MSG_NEWSET:
      w->AttrString(NFTA_SET_TABLE, n.table);
      w->AttrString(NFTA_SET_NAME, n.name);
      break;
    case NFT_MSG_NEWGEN:
      w->AttrU32Be(NFTA_GEN_ID, 9);
      w->AttrU32Be(NFTA_GEN_PROC_PID, 3131);
      w->AttrString(NFTA_GEN_PROC_NAME, "nft");
      break;
    default: break;
  }
  w->EndMessage(m);
  // The writer leaves the port 0; the kernel puts the asker's there.
  memcpy(const_cast<uint8_t*>(w->data()) + start + 12, &n.pid, 4);
}

std::string Text(const NftDamage& d) {
  std::string t;
  if (d.table) t += "table ";
  if (d.chain) t += "chain ";
  if (d.rules) t += "rules ";
  if (d.set4) t += "set4 ";
  if (d.set6) t += "set6 ";
  if (d.pid) t += "by " + std::to_string(d.pid) + " " + d.proc;
  if (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::vector<std::string> g_complaints;
void Record(const char* what, uint32_t) { g_complaints.push_back(what); }

constexpr uint8_t kInet = NFPROTO_INET;
constexpr uint8_t kIp = NFPROTO_IPV4;

struct Case {
  const char* what;
  std::vector<Notice> notices;
  const char* damage;
};

const Case kCases[] = {
    {"the chain deleted",
     {{NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_DELCHAIN, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWGEN, kInet, "", "", kOther}},
     "chain rules by 3131 nft"},
    {"a rule deleted", {{NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther}}, "rules"},
    {"both sets deleted",
     {{NFT_MSG_DELSET, kInet, "dropmoat", "banned6", kOther},
      {NFT_MSG_DELSET, kInet, "dropmoat", "banned4", kOther}},
     "set4 set6"},
    {"the table deleted", {{NFT_MSG_DELTABLE, kInet, "dropmoat", "", kOther}}, "table"},
    {"our own set-up, which flushes the chain",
     {{NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOwn},
      {NFT_MSG_NEWGEN, kInet, "", "", kOwn}},
     ""},
    {"a table of the same name in another family",
     {{NFT_MSG_DELTABLE, kIp, "dropmoat", "", kOther},
      {NFT_MSG_DELCHAIN, kIp, "dropmoat", "prerouting", kOther}},
     ""},
    {"another table",
     {{NFT_MSG_DELTABLE, kInet, "dropmoat2", "", kOther},
      {NFT_MSG_DELCHAIN, kInet, "filter", "prerouting", kOther},
      {NFT_MSG_DELSET, kInet, "drop", "banned4", kOther}},
     ""},
    {"another chain and set of our table, and a set made",
     {{NFT_MSG_DELCHAIN, kInet, "dropmoat", "input", kOther},
      {NFT_MSG_DELRULE, kInet, "dropmoat", "input", kOther},
      {NFT_MSG_DELSET, kInet, "dropmoat", "banned", kOther},
      {NFT_MSG_NEWSET, kInet, "dropmoat", "banned4", kOther}},
     ""},
    {"another instance's set-up, which flushes and fills the chain",
     {{NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWGEN, kInet, "", "", kOther}},
     ""},
    {"the chain made again empty in the change that deleted it",
     {{NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_DELCHAIN, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWCHAIN, kInet, "dropmoat", "prerouting", kOther}},
     "rules"},
    {"one rule of two put back",
     {{NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWRULE, kInet, "dropmoat", "prerouting", kOther}},
     "rules"},
    {"a change that took, then a set-up that took nothing",
     {{NFT_MSG_DELCHAIN, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWGEN, kInet, "", "", kOther},
      {NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWRULE, kInet, "dropmoat", "prerouting", kOther},
      {NFT_MSG_NEWGEN, kInet, "", "", kOther}},
     "chain by 3131 nft"},
    {"who is told only for a change that took something",
     {{NFT_MSG_NEWGEN, kInet, "", "", kOther},
      {NFT_MSG_DELRULE, kInet, "dropmoat", "prerouting", kOther}},
     "rules"},
};

TEST(AddDamage, Notifications) {
  for (const Case& c : kCases) {
    NetlinkWriter w;
    for (const Notice& n : c.notices) Write(&w, n);
    NftDamage d;
    g_complaints.clear();
    AddDamage(w.data(), w.size(), kOwn, &d, Record);
    EndOfChange(&d);
    EXPECT_EQ(c.damage, Text(d)) << c.what;
    EXPECT_TRUE(g_complaints.empty()) << c.what << ": " << g_complaints[0];
    EXPECT_FALSE(d.lost) << c.what;
  }
}

// One element notice: MSG of ADDR (4 bytes) in SET of our table, through
// the port PID, with a timeout when TIMEOUT_MS is not 0.
void WriteElement(NetlinkWriter* w, int msg, const char* set, uint8_t last, uint32_t pid,
                  uint64_t timeout_ms) {
  size_t start = w->size();
  size_t m = w->BeginMessage(static_cast<uint16_t>(NFNL_SUBSYS_NFTABLES << 8 | msg), 0, 1, kInet,
                             0);
  w->AttrString(NFTA_SET_ELEM_LIST_TABLE, "dropmoat");
  w->AttrString(NFTA_SET_ELEM_LIST_SET, set);
  size_t list = w->BeginNest(NFTA_SET_ELEM_LIST_ELEMENTS);
  size_t elem = w->BeginNest(NFTA_LIST_ELEM);
  size_t key = w->BeginNest(NFTA_SET_ELEM_KEY);
  const uint8_t addr[4] = {198, 51, 100, last};
  w->Attr(NFTA_DATA_VALUE, addr, 4);
  w->EndNest(key);
  if (timeout_ms) w->AttrU64Be(NFTA_SET_ELEM_TIMEOUT, timeout_ms);
  w->EndNest(elem);
  w->EndNest(list);
  w->EndMessage(m);
  memcpy(const_cast<uint8_t*>(w->data()) + start + 12, &pid, 4);
}

// Elements that others add to our sets or delete from them are told, in
// their order, for the record of bans; they are no damage. Ours, and other
// sets', are not told.
TEST(AddDamage, Elements) {
  NetlinkWriter w;
  WriteElement(&w, NFT_MSG_DELSETELEM, "banned4", 1, kOther, 0);
  WriteElement(&w, NFT_MSG_NEWSETELEM, "banned4", 2, kOther, 60000);
  WriteElement(&w, NFT_MSG_NEWSETELEM, "banned4", 3, kOwn, 0);
  WriteElement(&w, NFT_MSG_DELSETELEM, "banned4", 4, kOwn, 0);
  WriteElement(&w, NFT_MSG_DELSETELEM, "other", 5, kOther, 0);
  WriteElement(&w, NFT_MSG_DELSETELEM, "banned4", 2, kOther, 0);
  NftDamage d;
  g_complaints.clear();
  AddDamage(w.data(), w.size(), kOwn, &d, Record);
  EndOfChange(&d);
  EXPECT_FALSE(d.Any());
  EXPECT_TRUE(g_complaints.empty());
  std::string told;
  for (const NftDamage::Element& c : d.elements) {
    told += (c.added ? "+" : "-") + std::to_string(c.e.addr.bytes[3]);
    if (c.e.timeout_ms) told += "/" + std::to_string(c.e.timeout_ms);
    told += " ";
  }
  EXPECT_EQ("-1 +2/60000 -2 ", told);
}

// Each element carries who changed it, from the NFT_MSG_NEWGEN that ends
// its change; elements of a change not ended yet carry nobody.
TEST(AddDamage, ElementsNameWhoChangedThem) {
  NetlinkWriter w;
  WriteElement(&w, NFT_MSG_DELSETELEM, "banned4", 1, kOther, 0);
  WriteElement(&w, NFT_MSG_DELSETELEM, "banned4", 2, kOther, 0);
  Write(&w, {NFT_MSG_NEWGEN, NFPROTO_UNSPEC, "", "", kOther});
  WriteElement(&w, NFT_MSG_DELSETELEM, "banned4", 3, kOther, 0);
  NftDamage d;
  AddDamage(w.data(), w.size(), kOwn, &d, Record);
  ASSERT_EQ(d.elements.size(), 3u);
  EXPECT_EQ(d.elements[0].pid, 3131u);
  EXPECT_EQ(d.elements[1].pid, 3131u);
  EXPECT_EQ(d.elements[2].pid, 0u);
  EXPECT_STREQ(d.NameOf(3131), "nft");
  EXPECT_STREQ(d.NameOf(1), "");
  // Elements are no damage: the change names no one for a repair.
  EXPECT_FALSE(d.Any());
  EXPECT_EQ(d.pid, 0u);
}

// A datagram cut inside a message keeps what came before and says so.
TEST(AddDamage, CutShort) {
  NetlinkWriter w;
  Write(&w, {NFT_MSG_DELTABLE, kInet, "dropmoat", "", kOther});
  size_t first = w.size();
  Write(&w, {NFT_MSG_DELSET, kInet, "dropmoat", "banned4", kOther});
  NftDamage d;
  g_complaints.clear();
  AddDamage(w.data(), first + 10, kOwn, &d, Record);
  EndOfChange(&d);
  EXPECT_EQ("table", Text(d));
  EXPECT_EQ(1u, g_complaints.size());
}

}  // namespace
