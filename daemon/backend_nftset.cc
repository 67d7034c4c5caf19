// The nftables set back-end: a ban is one element added to a set of our own
// table over netlink, from the daemon's own process; no process is started.
// The kernel's set is the only record: an exclusive add that finds the
// element is "already blocked", so bans made before a restart are known,
// an element deleted by hand is banned again, and an element whose timeout
// ran out is simply gone. The kernel answers within our send, so each ban's
// outcome is read right after it, without waiting.
//
// An exclusive add that fails is a transaction the kernel rolls back, and
// the roll-back waits for a grace period of the kernel's (10 ms and more),
// where a query of one element takes microseconds. So a request asks first
// whether the element is there when that is likely: for an address this
// daemon recently found in the set or put there (a small table of fixed
// size remembers them), and while the requests keep naming elements that
// are there (a list of earlier bans sent again after a restart). The hints
// only pick the question, never the answer: the set decides every time.
#include <sys/socket.h>
#include <unistd.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/backend.h"
#include "daemon/ip_addr.h"
#include "daemon/log.h"
#include "daemon/settings.h"
#include "nft/nft_socket.h"

namespace {

NftSocket g_nft;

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
  return a.len == b.len && memcmp(a.bytes, b.bytes, a.len) == 0;
}

void Complain(const char* what, uint32_t seq) {
  LOG("error: netlink: %s (sequence %ld)\n", what, static_cast<long>(seq));
}

bool FindNetlink() {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  if (fd == -1) return false;
  close(fd);
  return true;
}

// Creates what is missing of our table; false, with the failed step logged,
// when the kernel refused any of it.
bool MakeTable() {
  uint32_t begin = g_nft.seq;
  g_nft.out.Clear();
  g_nft.seq = WriteSetUp(&g_nft.out, begin);
  static const char* const kSteps[] = {"table", "set banned4", "set banned6", "chain",
                                       "old rules' removal", "IPv4 rule", "IPv6 rule"};
  constexpr uint32_t kCount = sizeof(kSteps) / sizeof(kSteps[0]);
  int errors[kCount];
  if (!NftExchange(&g_nft, begin, kCount, errors, Complain)) {
    LOG("error: sending the nftables set-up failed: %s\n", strerror(errno));
    return false;
  }
  uint32_t failed = 0;
  for (int e : errors) failed += e != 0;
  if (failed == 0) return true;
  // One refusal of the whole batch (no permission, no nf_tables) is one
  // line; otherwise each step the kernel refused has its own.
  bool all_alike = failed == kCount;
  for (int e : errors) all_alike = all_alike && e == errors[0];
  for (uint32_t i = 0; i < kCount; ++i) {
    if (errors[i] == 0) continue;
    const char* why = errors[i] == kNftNoAnswer ? "no answer" : strerror(errors[i]);
    if (all_alike) {
      LOG("error: nftables refused table inet %s: %s\n", kNftTable, why);
      break;
    }
    LOG("error: nftables refused the %s of table inet %s: %s\n", kSteps[i], kNftTable, why);
  }
  return false;
}

void SetUpNftset() {
  if (!NftOpen(&g_nft)) {
    LOG("error: socket(NETLINK_NETFILTER) failed: %s\n", strerror(errno));
    _exit(3);
  }
  if (!MakeTable()) _exit(3);
}

// One exclusive add of ADDR lasting TIMEOUT_MS (0: for ever); 0, the errno, or kNftNoAnswer.
int AddElement(const NftAddr& addr, uint64_t timeout_ms) {
  uint32_t seq = NftTakeSeqs(&g_nft, kSeqsPerBatch);
  g_nft.out.Clear();
  WriteAddElement(&g_nft.out, seq, addr, timeout_ms);
  int error;
  if (!NftExchange(&g_nft, seq, 1, &error, Complain)) return errno;
  return error;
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
  // What the kernel says of a set that is full.
  if (error == ENFILE) return "the nftables set is full";
  snprintf(buf, sizeof(buf), "nftables: %s", strerror(error));
  return buf;
}

void BanNftset(const BanRequest& r) {
  int saved_errno = errno;
  NftAddr addr;
  addr.len = static_cast<uint8_t>(IpAddrBytes(r.ip, addr.bytes));
  NftAddr* recent = &g_recent[RecentSlot(addr)];
  // Likely there: still there is "already blocked" without a roll-back;
  // gone (deleted by hand, expired) or unknown, the add decides.
  bool ask_first = g_expect_present || SameAddr(*recent, addr);
  int error = ask_first && QueryElement(addr) == 0 ? EEXIST : AddElement(addr, BanLifetimeMs(r));
  // Our table was deleted by hand: made again, the ban goes in.
  if (error == ENOENT) {
    LOG("table inet %s is gone: making it again\n", kNftTable);
    if (MakeTable()) error = AddElement(addr, BanLifetimeMs(r));
  }
  if (error == 0 || error == EEXIST) *recent = addr;
  g_expect_present = error == EEXIST;
  if (error == 0) {
    ReportBanStarted(r);
  } else if (error == EEXIST) {
    ReportBanPresent(r);
  } else {
    ReportBanFailed(r, Reason(error));
  }
  errno = saved_errno;
}

int NftPollFd() {
  return g_nft.fd;
}

bool NothingPending() {
  return false;
}

// Every answer was read with its ban; what arrives later belongs to none.
void DrainStrays() {
  int saved_errno = errno;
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
  errno = saved_errno;
}

void FinishNothing(int) {}

}  // namespace

const Backend g_nftset_backend = {
    "nftset", FindNetlink, SetUpNftset, BanNftset, NftPollFd,
    NothingPending, DrainStrays, FinishNothing, true, true,
};
