#include "client/set_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/request.h"
#include "client/status.h"
#include "client/tool_bans.h"
#include "iptext/ip_text.h"
#include "nft/nft_socket.h"

std::string BanText(const NftAddr& a) {
  char buf[kIpTextSize];
  std::string text = IpText(a.bytes, a.len, buf, sizeof(buf));
  unsigned len = NftPrefixLen(a);
  if (len == a.len * 8u) return text;
  return text + "/" + std::to_string(len);
}

namespace {

// How long a dump may go without an answer before the kernel is given up.
constexpr int kDumpWaitMs = 5000;
// Readings of the sets that changed under them are taken again this often.
constexpr int kListTries = 5;

void Complain(const char* what, uint32_t seq) {
  fprintf(stderr, "dropmoat: netlink: %s (sequence %u)\n", what, seq);
}

int Failure(const char* what, int err) {
  if (err == EPERM || err == EACCES) {
    fprintf(stderr, "dropmoat: %s needs root: %s\n", what, strerror(err));
    return kNotAllowed;
  }
  fprintf(stderr, "dropmoat: %s failed: %s\n", what,
          err == kNftNoAnswer ? "no answer from the kernel" : strerror(err));
  return kSendFailed;
}

int NotInUse() {
  fprintf(stderr,
          "dropmoat: there is no table inet %s: the nftables set back-end is not in use "
          "(dropmoatd -B nftset makes it)\n",
          kNftTable);
  return kNoSet;
}

// list only reads the sets; the rules of the tool back-ends count their
// drops too, which their own tool shows.
int ListNotInUse() {
  NotInUse();
  fputs("dropmoat: list shows the set back-end's bans only; the iptables back-end's rules and "
        "their drops: iptables -t raw -L PREROUTING -v -n -x (and ip6tables)\n",
        stderr);
  return kNoSet;
}

bool NoNfTables(int err) {
  return err == EPROTONOSUPPORT || err == EAFNOSUPPORT;
}

// Opens the socket unless it is open and asks for our table: 0 when it is
// there, else the error number that says why not (ENOENT: no table; one
// that NoNfTables takes: no nf_tables in this kernel).
int AskTable(NftSocket* s) {
  if (s->fd == -1 && !NftOpen(s)) return errno;
  uint32_t seq = NftTakeSeqs(s, 1);
  s->out.Clear();
  WriteGetTable(&s->out, seq);
  int error;
  if (!NftAsk(s, seq, &error, Complain)) return errno;
  return error;
}

// Opens the socket and asks for our table: kSent when it is there, kNoSet
// (said only with TELL) when it is not. A kernel without nf_tables has no
// table of ours either.
int OpenTable(NftSocket* s, const char* what, bool tell = true) {
  int error = AskTable(s);
  if (error == ENOENT || NoNfTables(error)) return tell ? NotInUse() : kNoSet;
  if (error) return Failure(what, error);
  return kSent;
}

bool Before(const NftElement& x, const NftElement& y) {
  if (x.addr.len != y.addr.len) return x.addr.len < y.addr.len;
  return memcmp(x.addr.bytes, y.addr.bytes, x.addr.len) < 0;
}

bool SameAddr(const NftElement& x, const NftElement& y) {
  return x.addr.len == y.addr.len && memcmp(x.addr.bytes, y.addr.bytes, x.addr.len) == 0;
}

// One reading of both sets into *ELS, sorted: kSent, kNoSet or a failure's
// status; *CHANGED when the kernel said the sets changed during it, or it
// gave an address twice (a reading across a resize of the set's table).
int ReadSets(NftSocket* s, std::vector<NftElement>* els, bool* changed,
             std::string* why = nullptr) {
  els->clear();
  *changed = false;
  for (const char* set : {kNftSet4, kNftSet6, kNftNets4, kNftNets6}) {
    // A network set gives each network as two elements.
    bool nets = set == kNftNets4 || set == kNftNets6;
    uint32_t seq = NftTakeSeqs(s, 1);
    s->out.Clear();
    WriteDumpElements(&s->out, seq, set);
    std::vector<NftElement> raw;
    int error = NftDumpElements(s, seq, kDumpWaitMs, &raw, Complain);
    for (const NftElement& e : NftNetworks(raw, nets)) els->push_back(e);
    if (error == kNftDumpInterrupted) {
      *changed = true;
      continue;
    }
    // The table of an older daemon has no network sets.
    if (error == ENOENT && nets) continue;
    // Top says why on its screen; list on standard error.
    if (why && error) {
      int err = error == -1 ? errno : error;
      *why = err == EPERM || err == EACCES ? "needs root"
             : err == ENOENT              ? std::string("no set ") + set
                                          : strerror(err);
      return kSendFailed;
    }
    if (error == -1) return Failure("list", errno);
    if (error == ENOENT) {
      fprintf(stderr, "dropmoat: table inet %s has no set %s (restart dropmoatd -B nftset)\n",
              kNftTable, set);
      return kNoSet;
    }
    if (error) return Failure("list", error);
  }
  std::sort(els->begin(), els->end(), Before);
  if (std::adjacent_find(els->begin(), els->end(), SameAddr) != els->end()) *changed = true;
  return kSent;
}

}  // namespace

void SortByHits(std::vector<NftElement>* els) {
  std::stable_sort(els->begin(), els->end(), [](const NftElement& x, const NftElement& y) {
    if (x.counted != y.counted) return x.counted;
    if (x.packets != y.packets) return x.packets > y.packets;
    if (x.bytes != y.bytes) return x.bytes > y.bytes;
    return Before(x, y);
  });
}

bool ReadBansQuietly(NftSocket* s, std::vector<NftElement>* els, std::string* why) {
  int error = AskTable(s);
  if (s->fd == -1) {  // the socket could not be opened
    *why = NoNfTables(error) ? "no nf_tables here" : strerror(error);
    return false;
  }
  if (error == ENOENT) {
    *why = "the nftables set back-end is not in use";
    return false;
  }
  if (error == EPERM || error == EACCES) {
    *why = "needs root";
    return false;
  }
  if (error) {
    *why = error == kNftNoAnswer ? "no answer from the kernel" : strerror(error);
    return false;
  }
  bool changed;
  return ReadSets(s, els, &changed, why) == kSent;
}

int ListBans(bool json, bool by_hits) {
  NftSocket s;
  int rc = OpenTable(&s, "list", false);
  if (rc == kNoSet) return ListNotInUse();
  if (rc != kSent) return rc;
  std::vector<NftElement> els;
  bool changed = true;
  for (int attempt = 0; changed && attempt < kListTries; ++attempt) {
    // A little longer each time, for a burst of bans to pass.
    if (attempt) usleep(20000 * attempt);
    rc = ReadSets(&s, &els, &changed);
    if (rc != kSent) return rc;
  }
  if (changed) {
    fprintf(stderr,
            "dropmoat: list: the bans changed during each of %d readings, so no complete "
            "list could be had; nothing is listed (try again once the bans slow down)\n",
            kListTries);
    return kListChanging;
  }
  if (by_hits) SortByHits(&els);
  if (json) fputs("[", stdout);
  const char* sep = "\n";
  bool uncounted = false;
  for (const NftElement& e : els) {
    std::string addr = BanText(e.addr);
    uncounted = uncounted || !e.counted;
    char expires[32] = "null", packets[24] = "null", bytes[24] = "null";
    if (e.timeout_ms) {
      snprintf(expires, sizeof(expires), "%llu", static_cast<unsigned long long>(e.expires_ms));
    }
    if (e.counted) {
      snprintf(packets, sizeof(packets), "%llu", static_cast<unsigned long long>(e.packets));
      snprintf(bytes, sizeof(bytes), "%llu", static_cast<unsigned long long>(e.bytes));
    }
    if (json) {
      printf("%s{\"addr\":\"%s\",\"expires_ms\":%s,\"packets\":%s,\"bytes\":%s}", sep,
             addr.c_str(), expires, packets, bytes);
      sep = ",\n";
      continue;
    }
    if (e.timeout_ms == 0) {
      printf("%s forever", addr.c_str());
    } else {
      printf("%s %llu.%03llus", addr.c_str(),
             static_cast<unsigned long long>(e.expires_ms / 1000),
             static_cast<unsigned long long>(e.expires_ms % 1000));
    }
    printf(" %s %s\n", e.counted ? packets : "-", e.counted ? bytes : "-");
  }
  if (json) fputs(els.empty() ? "]\n" : "\n]\n", stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "dropmoat: list: writing the list failed: %s\n", strerror(errno));
    return kSendFailed;
  }
  if (uncounted) {
    fprintf(stderr,
            "dropmoat: list: bans shown without figures (\"-\", null) are in a set that an "
            "older dropmoatd made, which counts no drops; dropmoat(1) says how to have them "
            "counted\n");
  }
  return kSent;
}

int UnbanAddrs(int n, char* const* addrs, const char* chain) {
  if (n == 0) {
    fputs("dropmoat: unban: no address given\n", stderr);
    return kUsage;
  }
  // Every address is read before the first ban is lifted.
  std::vector<Request> reqs;
  if (!ParseRequests(n, addrs, &reqs)) return kBadAddress;
  std::vector<NftAddr> todo;
  // The daemon bans an IPv4-mapped address ::ffff:a.b.c.d as a.b.c.d (the
  // kernel sees such a peer as IPv4), and a network inside ::ffff:0:0/96
  // as the IPv4 network, so that is the element to delete. A network is
  // its first address, as the daemon bans it.
  static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  for (const Request& req : reqs) {
    NftAddr a;
    bool mapped = req.addr_len == 16 && req.prefix_len >= 96 &&
                  memcmp(req.bytes, kMappedPrefix, 12) == 0;
    a.len = static_cast<uint8_t>(mapped ? 4 : req.addr_len);
    memcpy(a.bytes, mapped ? req.bytes + 12 : req.bytes, a.len);
    unsigned prefix = mapped ? req.prefix_len - 96 : req.prefix_len;
    a.prefix_len = static_cast<uint8_t>(prefix);
    for (unsigned bit = prefix; bit < a.len * 8u; ++bit) {
      a.bytes[bit / 8] = static_cast<uint8_t>(a.bytes[bit / 8] & ~(0x80u >> bit % 8));
    }
    todo.push_back(a);
  }
  // A ban may be in the set and in a tool's rules at once: a host that
  // went back from -B nftset to iptables keeps the table, and either may
  // hold what an earlier daemon banned. Every place is cleared, and "not
  // banned" is said only when none held the address.
  NftSocket s;
  int rc = OpenTable(&s, "unban", false);
  if (rc != kSent && rc != kNoSet) return rc;
  bool have_set = rc == kSent;
  BanTools tools = FindBanTools();
  if (!have_set && !HasBanTool(tools)) {
    fprintf(stderr,
            "dropmoat: there is no table inet %s, no iptables and no pfctl: no back-end of "
            "dropmoatd is in use\n",
            kNftTable);
    return kNoSet;
  }
  int status = kSent;
  bool failed = false;
  for (const NftAddr& a : todo) {
    bool held = false;
    if (have_set) {
      uint32_t seq = NftTakeSeqs(&s, kSeqsPerBatch);
      s.out.Clear();
      WriteDeleteElement(&s.out, seq, a);
      int error;
      if (!NftExchange(&s, seq, 1, &error, Complain)) return Failure("unban", errno);
      if (error != 0 && error != ENOENT) return Failure("unban", error);
      held = error == 0;
    }
    ToolLift lift = LiftToolBans(tools, a.bytes, a.len, NftPrefixLen(a), chain);
    if (lift == kToolFailed) {
      // Whatever the set said, a rule may still ban the address.
      failed = true;
      continue;
    }
    if (held || lift == kToolLifted) {
      printf("unbanned %s\n", BanText(a).c_str());
    } else {
      fprintf(stderr, "dropmoat: %s was not banned\n", BanText(a).c_str());
      status = kNotBanned;
    }
  }
  return failed ? kSendFailed : status;
}
