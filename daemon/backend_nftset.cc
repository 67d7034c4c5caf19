// The nftables set back-end: a ban is one element added to a set of our own
// table over netlink, from the daemon's own process; no process is started.
// While our table exists the kernel's set is the record (the copy on disk,
// ban_record.h, only puts bans back into a table that was missing, and is
// told of each new ban before its line): an exclusive add that finds the
// element is "already blocked", so bans made before a restart are known,
// an element deleted by hand is banned again, and an element whose timeout
// ran out is simply gone. The kernel answers within our send, so the
// outcomes are read right after it, without waiting.
//
// Requests that come while more are queued on the ban socket are gathered
// and their adds sent as one batch, one message per element so that a
// refusal names its element; only the last asks for an acknowledgement, so
// the kernel answers a batch that goes through with one message. The loop
// has the batch sent before it waits, and a full batch goes at once. The
// kernel commits a batch only as a whole: one refused add (an element that
// is there) rolls back the others, so those are sent again without the
// refused.
//
// An exclusive add that fails is a transaction the kernel rolls back, and
// the roll-back waits for a grace period of the kernel's (10 ms and more),
// where a query of one element takes microseconds. So a request asks first
// whether the element is there when that is likely: for an address this
// daemon recently found in the set or put there (a small table of fixed
// size remembers them), and while the requests keep naming elements that
// are there (a list of earlier bans sent again after a restart). The hints
// only pick the question, never the answer: the set decides every time.
//
// A network goes into an interval set of its own family (banned4net,
// banned6net); single addresses stay in the hash sets, whose adds cost the
// same however many they hold (an interval set's transaction takes time in
// proportion to its size, so a burst of 100,000 would take seconds), and
// which an older daemon's sets already are. The kernel refuses a network
// that overlaps what its set holds (EEXIST), whether the set's network
// holds the new one or the new one holds networks of the set: the network
// is then asked about (ResolveOverlap) and, when it is not all banned, put
// in place of the networks inside it. A single address inside a banned
// network is "already blocked": once this daemon knows of networks in the
// set (from a count at start-up, or one it banned), each address is
// looked for there before it goes to the add. The hints are for single
// addresses only.
//
// What others take away from our table is put back at once: a second
// netlink socket hears the kernel tell every change to nf_tables, and a
// chain, its rules, a set or the table deleted by another program is made
// again as the set-up makes it. A batch of adds is reported only after the
// changes told until its commit were repaired, so a ban is never "blocked"
// while no rule can drop its packets.
#include <sys/socket.h>
#include <unistd.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/backend.h"
#include "daemon/ban_record.h"
#include "daemon/ban_loop.h"
#include "daemon/exit_status.h"
#include "daemon/ip_addr.h"
#include "daemon/log.h"
#include "daemon/metrics.h"
#include "iptext/ip_text.h"
#include "nft/nft_socket.h"
#include "nft/nft_watch.h"

namespace {

NftSocket g_nft;

// The watch on nf_tables' notifications, its buffer, and the port of g_nft
// whose changes it leaves out.
int g_watch_fd = -1;
std::vector<uint8_t> g_watch_in;
uint32_t g_own_port;
// A repair failed: the table is not known to drop anything until the
// set-up goes through again.
bool g_table_broken;

// Direct-mapped by a hash of the address; a newer address takes the slot.
constexpr size_t kRecentSlots = 4096;
NftAddr g_recent[kRecentSlots];
// The last request named an element that was there already.
bool g_expect_present;

size_t RecentSlot(const NftAddr& a) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < a.len; ++i) h = (h ^ a.bytes[i]) * 16777619u;
  return h % kRecentSlots;
}

bool SameAddr(const NftAddr& a, const NftAddr& b) {
  return a.len == b.len && NftPrefixLen(a) == NftPrefixLen(b) &&
         memcmp(a.bytes, b.bytes, a.len) == 0;
}

// How long a dump of one set may go without an answer.
constexpr int kDumpWaitMs = 2000;

void Complain(const char* what, uint32_t seq) {
  ++g_metrics.backend_errors;
  LOG("error: netlink: %s (sequence %ld)\n", what, static_cast<long>(seq));
}

bool FindNetlink() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  if (fd == -1) return false;
  close(fd);
  return true;
}

// The steps of WriteSetUp, in its order.
const char* const kSetUpSteps[] = {"table", "set banned4", "set banned6", "set banned4net",
                                   "set banned6net", "chain", "old rules' removal", "IPv4 rule",
                                   "IPv6 rule", "IPv4 network rule", "IPv6 network rule"};
constexpr uint32_t kSetUpCount = sizeof(kSetUpSteps) / sizeof(kSetUpSteps[0]);
static_assert(kSetUpCount == kSetUpRequests, "a name for each step of WriteSetUp");

// The sets found without counters (made by an older daemon), each said once.
bool g_told_uncounted[4];

// The sets among the refused steps ERRORS of a set-up whose only refusal
// is EEXIST for a set: the kernel's answer to declaring, with a counter, a
// set that exists without one. 0 when any other step failed.
unsigned UncountedSets(const int* errors) {
  unsigned sets = 0;
  for (uint32_t i = 0; i < kSetUpRequests; ++i) {
    if (errors[i] == 0) continue;
    bool set_step = i >= SetUpStepOfSet(0) && i <= SetUpStepOfSet(3);
    if (!set_step || errors[i] != EEXIST) return 0;
    sets |= 1u << (i - SetUpStepOfSet(0));
  }
  return sets;
}

// Creates what is missing of our table; false, with the failed step logged,
// when the kernel refused any of it. Every set it makes counts its
// elements' drops; a set that is there without counters stays as it is,
// with its elements (dropmoat list shows no figures for them).
bool MakeTable() {
  unsigned counted = kNftCountAll;
  int errors[kSetUpCount];
  for (int turn = 0;; ++turn) {
    uint32_t begin = g_nft.seq;
    g_nft.out.Clear();
    g_nft.seq = WriteSetUp(&g_nft.out, begin, counted);
    if (!NftExchange(&g_nft, begin, kSetUpCount, errors, Complain)) {
      ++g_metrics.backend_errors;
      LOG("error: sending the nftables set-up failed: %s\n", strerror(errno));
      return false;
    }
    unsigned uncounted = turn == 0 ? UncountedSets(errors) : 0;
    if (uncounted == 0) break;
    counted &= ~uncounted;
  }
  uint32_t failed = 0;
  for (int e : errors) failed += e != 0;
  if (failed == 0) {
    for (unsigned i = 0; i < 4; ++i) {
      if ((counted >> i & 1) || g_told_uncounted[i]) continue;
      g_told_uncounted[i] = true;
      LOG("set %s of table inet %s counts no drops (an older dropmoatd made it): its bans "
          "work, but dropmoat list shows no hits for them until the table is made anew\n",
          kNftSets[i], kNftTable);
    }
    return true;
  }
  ++g_metrics.backend_errors;
  // One refusal of the whole batch (no permission, no nf_tables) is one
  // line; otherwise each step the kernel refused has its own.
  bool all_alike = failed == kSetUpCount;
  for (int e : errors) all_alike = all_alike && e == errors[0];
  for (uint32_t i = 0; i < kSetUpCount; ++i) {
    if (errors[i] == 0) continue;
    const char* why = errors[i] == kNftNoAnswer ? "no answer" : strerror(errors[i]);
    if (all_alike) {
      LOG("error: nftables refused table inet %s: %s\n", kNftTable, why);
      break;
    }
    LOG("error: nftables refused the %s of table inet %s: %s\n", kSetUpSteps[i], kNftTable, why);
  }
  return false;
}

// Whether the network sets may hold anything ([0] IPv4, [1] IPv6): only
// then is a single address looked for there.
bool g_nets_known[2];

// Counts at start-up whether the network set of each family holds any.
void LookForNets() {
  for (int i : {0, 1}) {
    std::vector<NftElement> els;
    uint32_t seq = NftTakeSeqs(&g_nft, 1);
    g_nft.out.Clear();
    WriteDumpElements(&g_nft.out, seq, i ? kNftNets6 : kNftNets4);
    int error = NftDumpElements(&g_nft, seq, kDumpWaitMs, &els, Complain);
    // Unknown counts as there: a question too many costs little.
    g_nets_known[i] = error != 0 || !els.empty();
  }
}

// The set-up again; until it goes through, the table counts as broken.
bool Remake() {
  g_table_broken = !MakeTable();
  return !g_table_broken;
}

// The line of a repair: what was missing, and what is done about it.
std::string RepairLine(const NftDamage& d) {
  std::string table = std::string("table inet ") + kNftTable;
  if (d.table) return table + " is gone: making it again";
  std::vector<std::string> parts;
  if (d.chain) {
    parts.push_back(std::string("chain ") + kNftChain);
  } else if (d.rules) {
    parts.push_back(std::string("the rules of chain ") + kNftChain);
  }
  if (d.set4) parts.push_back(std::string("set ") + kNftSet4);
  if (d.set6) parts.push_back(std::string("set ") + kNftSet6);
  if (parts.empty()) return "nf_tables notifications were lost: setting " + table + " up again";
  std::string what;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) what += i + 1 == parts.size() ? " and " : ", ";
    what += parts[i];
  }
  bool one = parts.size() == 1 && (d.chain || !d.rules);
  return table + " lost " + what + (one ? ": making it again" : ": making them again");
}

// The outcome of a ban that went into the set while no rule of ours can
// drop its packets.
constexpr int kNoRule = -2;

enum TableState {
  kNothingTold,   // the watch told of nothing taken away
  kRulesRemade,   // the chain or its rules were put back
  kSetsRemade,    // a set was made again: the elements added before are gone
  kTableBroken,   // something is missing and could not be made again
};

// One line for each ban another program lifted (dropmoat unban, nft
// delete element), with who did it; a change that lifted many names the
// first few and counts the rest. What others add and lift is counted for
// the metrics' bans in force.
constexpr size_t kLiftedShown = 16;

void LogLifted(const NftDamage& d) {
  size_t shown = 0, more = 0;
  uint32_t who = 0;
  auto end_run = [&]() {
    if (more == 0) return;
    char by[96] = "";
    if (who) snprintf(by, sizeof(by), " (by pid %lu, %s)", static_cast<unsigned long>(who),
                      *d.NameOf(who) ? d.NameOf(who) : "?");
    LOG("%ld more bans lifted%s\n", static_cast<long>(more), by);
    more = 0;
  };
  for (const NftDamage::Element& c : d.elements) {
    bool v6 = c.e.addr.len == 16;
    if (c.added) {
      ++(v6 ? g_metrics.added6 : g_metrics.added4);
      continue;
    }
    ++g_metrics.lifted;
    ++(v6 ? g_metrics.lifted6 : g_metrics.lifted4);
    if (c.pid != who) {
      end_run();
      who = c.pid;
      shown = 0;
    }
    if (shown >= kLiftedShown) {
      ++more;
      continue;
    }
    ++shown;
    char by[96] = "";
    if (c.pid) snprintf(by, sizeof(by), " (by pid %lu, %s)", static_cast<unsigned long>(c.pid),
                        *d.NameOf(c.pid) ? d.NameOf(c.pid) : "?");
    char text[kIpTextSize];
    LOG("ban of %s lifted%s\n", IpText(c.e.addr.bytes, c.e.addr.len, text, sizeof(text)), by);
  }
  end_run();
}

// Reads what the kernel told of our table and puts back what another
// program took away, with one line naming it. A repair that failed before
// is tried again when RETRY says so, else only on news.
TableState RepairTable(bool retry) {
  NftDamage d;
  if (g_watch_fd != -1 && !NftWatchRead(g_watch_fd, g_own_port, &g_watch_in, &d, Complain)) {
    ++g_metrics.backend_errors;
    LOG("error: reading nf_tables notifications failed: %s\n", strerror(errno));
  }
  LogLifted(d);
  for (const NftDamage::Element& c : d.elements) {
    if (!c.added) {
      RecordUnban(c.e.addr);
    } else {
      RecordBan(c.e.addr, c.e.timeout_ms ? (c.e.expires_ms ? c.e.expires_ms : c.e.timeout_ms) : 0);
    }
  }
  if (!d.Any()) {
    if (!g_table_broken) return kNothingTold;
    if (!retry) return kTableBroken;
    d.lost = true;
  }
  char by[96] = "";
  if (d.pid) snprintf(by, sizeof(by), " (by pid %lu, %s)", static_cast<unsigned long>(d.pid),
                      d.proc.empty() ? "?" : d.proc.c_str());
  // A repair that failed said so; the attempts after it say no more.
  if (!g_table_broken) LOG("%s%s\n", RepairLine(d).c_str(), by);
  ++g_metrics.repairs;
  // Lost news may have been of lifted bans, or of a set deleted: the set,
  // while it is there, tells the record which.
  bool sets_gone = d.table || d.set4 || d.set6;
  if (d.lost && !sets_gone) sets_gone = !RecordResync();
  if (!Remake()) return kTableBroken;
  if (!(sets_gone || d.lost)) return kRulesRemade;
  // The elements went with their set: the record's bans go back.
  if (sets_gone) RecordPutBack();
  return kSetsRemade;
}

// Requests whose adds wait for the next batch, in the order they came. The
// socket's receive queue is made to hold an answer to every add of a full
// batch (a refusal of each, as when the set is gone), all of which the
// kernel queues before we read any.
constexpr size_t kBatchMax = 1024;
BanRequest g_gathered[kBatchMax];
NftAddr g_gathered_addr[kBatchMax];
uint64_t g_gathered_ms[kBatchMax];  // each ban's lifetime, 0 for ever
bool g_gathered_held[kBatchMax];    // inside a banned network: no add, "already blocked"
size_t g_gathered_count;

void SetUpNftset() {
  if (!NftOpen(&g_nft)) {
    LOG("error: socket(NETLINK_NETFILTER) failed: %s\n", strerror(errno));
    _exit(kExitCannotWork);
  }
  NftRoomForBatch(&g_nft, kBatchMax);
  // The watch first: what is taken after the set-up is heard of, and a
  // set read for the record after it misses nothing lifted.
  g_own_port = NftPortId(g_nft.fd);
  g_watch_fd = g_own_port ? NftWatchOpen(g_own_port) : -1;
  int watch_errno = errno;
  RecordBeforeSetUp(&g_nft);
  if (!MakeTable()) _exit(kExitCannotWork);
  LookForNets();
  // Without the watch bans still work; what others take away is then
  // only made again when an add finds the table gone.
  if (g_watch_fd == -1) {
    LOG("error: no watch on nf_tables notifications: %s\n", strerror(watch_errno));
  }
  RecordSetUp();
}

// Exclusive adds of ADDRS[0..COUNT), lasting TIMEOUTS_MS[i] (0: for ever),
// in one batch: ERRORS[i] becomes 0, the errno, or kNftNoAnswer; all the
// send's errno when sending failed.
void AddElements(const NftAddr* addrs, const uint64_t* timeouts_ms, size_t count, int* errors) {
  uint32_t seq = g_nft.seq;
  g_nft.out.Clear();
  g_nft.seq = WriteAddElements(&g_nft.out, seq, addrs, timeouts_ms, count);
  if (NftExchangeQuiet(&g_nft, seq, static_cast<uint32_t>(count), errors, Complain)) return;
  for (size_t i = 0; i < count; ++i) errors[i] = errno;
}

// Room for one batch's adds while it is sent, and their answers.
NftAddr g_batch_addrs[kBatchMax];
uint64_t g_batch_ms[kBatchMax];
int g_batch_errors[kBatchMax];

// Adds the gathered addresses TODO[0..N) (indices into g_gathered) until
// each has its outcome: OUTCOME[TODO[i]] becomes 0 when the kernel holds the
// address by our add, EEXIST when it held it already, else what it refused
// it for. Each turn ends the outcome of at least one address or of all, so
// there are at most one turn per address, and one for the table when
// MAY_REMAKE lets a table found gone be made again. TODO is used up.
void AddUntilDone(size_t* todo, size_t n, bool may_remake, int* outcome) {
  bool remade = !may_remake;
  while (n > 0) {
    for (size_t i = 0; i < n; ++i) {
      g_batch_addrs[i] = g_gathered_addr[todo[i]];
      g_batch_ms[i] = g_gathered_ms[todo[i]];
    }
    AddElements(g_batch_addrs, g_batch_ms, n, g_batch_errors);
    bool refused = false, gone = false;
    for (size_t i = 0; i < n; ++i) {
      int e = g_batch_errors[i];
      refused = refused || (e != 0 && e != kNftNoAnswer);
      gone = gone || e == ENOENT;
    }
    // Taken whole, or not answered at all: either is every add's outcome.
    if (!refused) {
      for (size_t i = 0; i < n; ++i) outcome[todo[i]] = g_batch_errors[i];
      return;
    }
    // Our table (or a set) was deleted by hand: made again, the bans go
    // in. The watch has told of it, and of who did it, unless it could not.
    if (gone && !remade && !g_table_broken) {
      remade = true;
      TableState state = RepairTable(false);
      if (state == kNothingTold) {
        LOG("table inet %s is gone: making it again\n", kNftTable);
        if (Remake()) {
          RecordPutBack();
          continue;
        }
      } else if (state != kTableBroken) {
        continue;
      }
    }
    // The batch was rolled back: the refused adds end here, the others go
    // again. So does an add left unanswered, its answer lost to a full
    // receive queue: in a batch that was refused it is not known refused.
    size_t again = 0;
    for (size_t i = 0; i < n; ++i) {
      int e = g_batch_errors[i];
      if (e == 0 || e == kNftNoAnswer) {
        todo[again++] = todo[i];
      } else {
        outcome[todo[i]] = e;
      }
    }
    n = again;
  }
}

// Adds every gathered address, OUTCOME[i] for the i-th as in AddUntilDone;
// one inside a banned network is not added, and is "already blocked".
void AddGathered(int* outcome) {
  static size_t todo[kBatchMax];
  size_t n = 0;
  for (size_t i = 0; i < g_gathered_count; ++i) {
    if (g_gathered_held[i]) {
      outcome[i] = EEXIST;
    } else {
      todo[n++] = i;
    }
  }
  AddUntilDone(todo, n, true, outcome);
}

// Whether ADDR is in the set: 0 when it is, ENOENT when not (or when it
// expired), another errno or kNftNoAnswer when the query failed.
int QueryElement(const NftAddr& addr) {
  uint32_t seq = NftTakeSeqs(&g_nft, 1);
  g_nft.out.Clear();
  WriteGetElement(&g_nft.out, seq, addr);
  int error;
  if (!NftAsk(&g_nft, seq, &error, Complain)) return errno;
  return error;
}

const char* Reason(int error) {
  static char buf[128];
  if (error == kNftNoAnswer) return "no answer from the kernel";
  if (error == kNoRule) {
    snprintf(buf, sizeof(buf), "table inet %s could not be made again: nothing drops it",
             kNftTable);
    return buf;
  }
  // What the kernel says of a set that is full.
  if (error == ENFILE) return "the nftables set is full";
  snprintf(buf, sizeof(buf), "nftables: %s", strerror(error));
  return buf;
}

// The network of the set that holds ADDR, an address: 0 with its first
// element in *FOUND, else the errno (ENOENT: none) or kNftNoAnswer.
int Holder(const NftAddr& addr, NftAddr* found) {
  uint32_t seq = NftTakeSeqs(&g_nft, 1);
  g_nft.out.Clear();
  WriteGetElement(&g_nft.out, seq, addr, NftNetsFor(addr.len));
  NftElement e = {};
  int error = NftGetElement(&g_nft, seq, &e, Complain);
  if (error == -1) return errno;
  *found = e.addr;
  return error;
}

// Whether the set holds all of the network NET. Networks nest or are
// apart, so one that holds NET's first address and begins before it holds
// all of NET; one that begins with it holds NET when it holds NET's last
// address too.
bool Covered(const NftAddr& net) {
  NftAddr first = net, last = net, held;
  first.prefix_len = last.prefix_len = 0xFF;
  unsigned prefix = NftPrefixLen(net);
  for (unsigned bit = prefix; bit < net.len * 8u; ++bit) {
    last.bytes[bit / 8] = static_cast<uint8_t>(last.bytes[bit / 8] | 0x80u >> bit % 8);
  }
  if (Holder(first, &held) != 0) return false;
  if (memcmp(held.bytes, first.bytes, net.len) < 0) return true;
  NftAddr held_last;
  if (Holder(last, &held_last) != 0) return false;
  return memcmp(held.bytes, held_last.bytes, net.len) == 0;
}

// Whether the network A lies inside the network NET.
bool Inside(const NftAddr& a, const NftAddr& net) {
  unsigned prefix = NftPrefixLen(net);
  if (a.len != net.len || NftPrefixLen(a) < prefix) return false;
  for (unsigned bit = 0; bit < prefix; ++bit) {
    unsigned mask = 0x80u >> bit % 8;
    if ((a.bytes[bit / 8] & mask) != (net.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// The network NET was refused as overlapping what the set holds: EEXIST
// when the set holds all of it; else the networks of the set inside it
// make way for it in one batch, and the outcome is that batch's.
int ResolveOverlap(const NftAddr& net, uint64_t timeout_ms) {
  SavedErrno saved;
  if (Covered(net)) return EEXIST;
  std::vector<NftElement> els;
  uint32_t seq = NftTakeSeqs(&g_nft, 1);
  g_nft.out.Clear();
  WriteDumpElements(&g_nft.out, seq, NftNetsFor(net.len));
  int error = NftDumpElements(&g_nft, seq, kDumpWaitMs, &els, Complain);
  if (error == -1) return errno;
  if (error) return error;
  std::vector<NftAddr> inside;
  for (const NftElement& e : NftNetworks(els, true)) {
    if (Inside(e.addr, net)) inside.push_back(e.addr);
  }
  uint32_t begin = g_nft.seq;
  g_nft.out.Clear();
  g_nft.seq = WriteReplaceElements(&g_nft.out, begin, inside.data(), inside.size(), net, timeout_ms);
  std::vector<int> errors(inside.size() + 1);
  auto count = static_cast<uint32_t>(errors.size());
  if (!NftExchange(&g_nft, begin, count, errors.data(), Complain)) return errno;
  for (int e : errors) {
    if (e) return e;
  }
  for (const NftAddr& a : inside) RecordUnban(a);
  return 0;
}

void Report(const BanRequest& r, int error) {
  if (error == 0) {
    ReportBanStarted(r);
  } else if (error == EEXIST) {
    ReportBanPresent(r);
  } else {
    ReportBanFailed(r, Reason(error));
  }
}

// After a repair that made a set again: the adds that went into the old
// set go into the new one. A refusal now is the ban's outcome.
void AddAgain(int* outcome) {
  static size_t todo[kBatchMax];
  static int again[kBatchMax];
  size_t n = 0;
  for (size_t i = 0; i < g_gathered_count; ++i) {
    if (outcome[i] == 0 || outcome[i] == EEXIST) todo[n++] = i;
  }
  if (n == 0) return;
  AddUntilDone(todo, n, false, again);
  for (size_t i = 0; i < g_gathered_count; ++i) {
    if (outcome[i] != 0 && outcome[i] != EEXIST) continue;
    if (again[i] != 0 && again[i] != EEXIST) outcome[i] = again[i];
  }
}

// Sends the gathered adds and reports their outcomes in request order.
void FlushNftset() {
  if (g_gathered_count == 0) return;
  SavedErrno saved;
  static int outcome[kBatchMax];
  // What was taken away before is put back first; what was taken until the
  // adds' commit is known once they are in, and put back before any line.
  // The record learns of lifted bans in the same order.
  RepairTable(true);
  AddGathered(outcome);
  for (size_t i = 0; i < g_gathered_count; ++i) {
    if (outcome[i] == 0) RecordBan(g_gathered_addr[i], g_gathered_ms[i]);
  }
  TableState state = RepairTable(false);
  if (state == kSetsRemade) AddAgain(outcome);
  for (size_t i = 0; state == kTableBroken && i < g_gathered_count; ++i) {
    // A ban that fails is no ban to put back.
    if (outcome[i] == 0) RecordUnban(g_gathered_addr[i]);
    if (outcome[i] == 0 || outcome[i] == EEXIST) outcome[i] = kNoRule;
  }
  for (size_t i = 0; i < g_gathered_count; ++i) {
    if (outcome[i] == EEXIST && IsNetwork(g_gathered[i].ip)) {
      outcome[i] = ResolveOverlap(g_gathered_addr[i], g_gathered_ms[i]);
      if (outcome[i] == 0) RecordBan(g_gathered_addr[i], g_gathered_ms[i]);
    }
  }
  // On the record before the lines say "blocked".
  RecordCommit();
  for (size_t i = 0; i < g_gathered_count; ++i) Report(g_gathered[i], outcome[i]);
  g_expect_present = outcome[g_gathered_count - 1] == EEXIST;
  g_gathered_count = 0;
}

void BanNftset(const BanRequest& r) {
  NftAddr addr;
  addr.len = static_cast<uint8_t>(IpAddrBytes(r.ip, addr.bytes));
  addr.prefix_len = static_cast<uint8_t>(r.ip.len);
  NftAddr* recent = &g_recent[RecentSlot(addr)];
  // A network goes to the add: only that asks the set about all of it.
  // It goes alone, after the bans before it and before those after it: an
  // overlap is resolved against what they made, and theirs against it.
  if (IsNetwork(r.ip)) {
    FlushNftset();
    g_nets_known[addr.len == 16] = true;
    g_gathered[0] = r;
    g_gathered_addr[0] = addr;
    g_gathered_ms[0] = BanLifetimeMs(r);
    g_gathered_held[0] = false;
    g_gathered_count = 1;
    FlushNftset();
    return;
  }
  // Likely there: still there is "already blocked" without a roll-back;
  // gone (deleted by hand, expired) or unknown, the add decides. The
  // question waits for the adds gathered before, whose lines come first
  // and one of which may be this address.
  if (g_expect_present || SameAddr(*recent, addr)) {
    FlushNftset();
    TableState state;
    {
      SavedErrno saved;
      g_expect_present = QueryElement(addr) == 0;
      // "already blocked" too holds only while a rule drops it: what was
      // taken away until the query is put back first.
      state = g_expect_present ? RepairTable(true) : kNothingTold;
    }
    if (state == kTableBroken) {
      ReportBanFailed(r, Reason(kNoRule));
      return;
    }
    // A set made again lost the element: it is added below.
    if (state == kSetsRemade) g_expect_present = false;
    if (g_expect_present) {
      *recent = addr;
      ReportBanPresent(r);
      return;
    }
  }
  // Remembered now, a second request for it in the same batch asks first
  // and so costs no roll-back.
  *recent = addr;
  bool held = false;
  if (g_nets_known[addr.len == 16]) {
    SavedErrno saved;
    NftAddr net;
    held = Holder(addr, &net) == 0;
  }
  g_gathered_held[g_gathered_count] = held;
  g_gathered[g_gathered_count] = r;
  g_gathered_addr[g_gathered_count] = addr;
  g_gathered_ms[g_gathered_count] = BanLifetimeMs(r);
  if (++g_gathered_count == kBatchMax) FlushNftset();
}

int NftPollFd() {
  return RecordPollFd(g_nft.fd);
}

int NftWatchFd() {
  return g_watch_fd;
}

// Only the record's compaction child, where its SIGCHLD wakes the loop.
bool NothingPending() {
  return RecordPending();
}

// Every answer was read with its ban; what arrives later belongs to none.
// The watch's news is acted on at once.
void DrainStrays() {
  SavedErrno saved;
  RepairTable(true);
  for (;;) {
    struct sockaddr_nl from = {};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(g_nft.fd, g_nft.in.data(), g_nft.in.size(), MSG_DONTWAIT,
                         reinterpret_cast<struct sockaddr*>(&from), &len);
    if (n == -1 && errno == EINTR) continue;
    if (n <= 0) break;
    if (from.nl_pid != 0) continue;
    TakeAnswers(g_nft.in.data(), static_cast<size_t>(n), 0, 0, nullptr, Complain);
  }
  RecordCollect();
}

void FinishNftset(int) {
  FlushNftset();
  // Bans lifted until the stop are on the record too.
  RepairTable(false);
  RecordFinish();
}

}  // namespace

const Backend g_nftset_backend = {
    "nftset", FindNetlink, SetUpNftset, BanNftset, NftPollFd,
    NftWatchFd, NothingPending, DrainStrays, FlushNftset, FinishNftset, true, true,
};
