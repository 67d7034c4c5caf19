#include "daemon/host_ips_ifconf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sys/host.h"
#include "tests/daemon/ip6_text.h"

namespace {

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// The family numbers as each BSD's own headers give them.
constexpr unsigned kAfInet = 2, kAfLink = 18;

struct HostFacts {
  SysHost host;
  unsigned af_inet6;
  size_t fixed;  // NetBSD's fixed ifreq, else 0
};

const HostFacts kBsds[] = {
    {SysHost::kFreebsd, 28, 0},
    {SysHost::kOpenbsd, 24, 0},
    {SysHost::kMacos, 30, 0},
    {SysHost::kNetbsd, 24, 144},
};

// Writes the records as a BSD kernel lays them out: the name, then the
// socket address with its length and family bytes, then its body.
class Records {
 public:
  explicit Records(size_t fixed) : fixed_(fixed) {}

  // SA_LEN as the socket address claims it; BODY goes from its third byte.
  void Add(const char* name, unsigned sa_len, unsigned family,
           const std::vector<unsigned char>& body) {
    size_t size = fixed_ ? fixed_ : 16 + (sa_len < 16 ? 16 : sa_len);
    size_t off = buf_.size();
    buf_.resize(off + std::max(size, 18 + body.size()));
    unsigned char* rec = buf_.data() + off;
    memcpy(rec, name, strlen(name));
    rec[16] = static_cast<unsigned char>(sa_len);
    rec[17] = static_cast<unsigned char>(family);
    memcpy(rec + 18, body.data(), body.size());
    buf_.resize(off + size);
  }
  void Inet(const char* name, uint32_t ip) {
    Add(name, 16, kAfInet,
        {0, 0, static_cast<unsigned char>(ip >> 24), static_cast<unsigned char>(ip >> 16),
         static_cast<unsigned char>(ip >> 8), static_cast<unsigned char>(ip)});
  }
  // A sockaddr_in6: port and flow label, then the address.
  void Inet6(const char* name, unsigned family, const unsigned char addr[16],
             unsigned sa_len = 28) {
    std::vector<unsigned char> body(6, 0);
    body.insert(body.end(), addr, addr + 16);
    body.resize(26, 0);  // scope id
    Add(name, sa_len, family, body);
  }
  void Link(const char* name, unsigned sa_len) {
    Add(name, sa_len, kAfLink, std::vector<unsigned char>(sa_len > 2 ? sa_len - 2 : 0, 0xAB));
  }
  const std::vector<unsigned char>& bytes() const { return buf_; }

 private:
  size_t fixed_;
  std::vector<unsigned char> buf_;
};

void Bytes6(const char* text, unsigned char out[16]) {
  ASSERT_EQ(inet_pton(AF_INET6, text, out), 1) << text;
}

struct Walked {
  std::vector<uint32_t> v4;
  std::vector<Ip6> v6;
};

// Walks a copy exactly LEN bytes long, so that a read past it is a read
// past the heap block (which the ASan build reports).
Walked Walk(SysHost host, const std::vector<unsigned char>& buf, size_t len) {
  auto* copy = static_cast<unsigned char*>(malloc(len ? len : 1));
  memcpy(copy, buf.data(), len);
  Walked w;
  w.v4.assign(len / 32 + 1, 0xDEADBEEF);
  w.v6.assign(len / 32 + 1, 1);
  IfconfCount n = WalkHostIfconf(host, copy, len, w.v4.data(), w.v6.data());
  free(copy);
  w.v4.resize(n.n4);
  w.v6.resize(n.n6);
  return w;
}

// A host as its kernel lists it: link-layer records of the sizes each
// system gives them, IPv4 and IPv6 addresses, a link-local one with the
// interface's index inside, and an IPv6 record under another BSD's
// family number, which is some other family here.
TEST(WalkHostIfconf, TakesEachBsdsAddressesInItsOwnLayout) {
  for (const HostFacts& h : kBsds) {
    SCOPED_TRACE(HostName(h.host));
    unsigned char loop6[16], local6[16], global6[16], other6[16];
    Bytes6("::1", loop6);
    Bytes6("fe80:3::1", local6);  // the kernel's form of fe80::1%lo0
    Bytes6("2001:db8::5", global6);
    Bytes6("2001:db8::bad", other6);
    unsigned foreign6 = h.af_inet6 == 24 ? 28 : 24;
    Records r(h.fixed);
    r.Link("lo0", 54);
    r.Inet("lo0", Ip(127, 0, 0, 1));
    r.Inet6("lo0", h.af_inet6, loop6);
    r.Inet6("lo0", h.af_inet6, local6);
    r.Link("em0", 20);
    r.Inet("em0", Ip(10, 0, 0, 5));
    r.Inet6("em0", foreign6, other6);
    r.Inet6("em0", h.af_inet6, global6);
    r.Inet("em0", 0);  // could not be told from the terminator
    r.Inet("em0", Ip(10, 0, 0, 5));
    Walked w = Walk(h.host, r.bytes(), r.bytes().size());
    EXPECT_EQ(w.v4, (std::vector<uint32_t>{Ip(127, 0, 0, 1), Ip(10, 0, 0, 5), Ip(10, 0, 0, 5)}));
    EXPECT_EQ(w.v6, (std::vector<Ip6>{Ip6Of("::1"), Ip6Of("fe80::1"), Ip6Of("2001:db8::5")}));
  }
}

// An IPv6 record written whole (28 bytes of socket address) and followed by
// 10.0.0.9, but whose length byte says otherwise: the walk stays inside the
// buffer and steps by what the byte says, and takes an IPv6 address only
// from a socket address that says it holds one. A step that lands inside a
// record reads its bytes as a record (here: zeros, passed over). NetBSD's
// records keep their size whatever the byte says.
TEST(WalkHostIfconf, BoundedAgainstLyingLengths) {
  unsigned char a6[16];
  Bytes6("2001:db8::7", a6);
  const struct {
    unsigned sa_len;
    size_t v6, v4;  // addresses found on the sa_len-stepping hosts
  } rows[] = {
      {28, 1, 1},
      {0, 0, 0},    // steps 32, into the IPv4 record's name
      {15, 0, 0},
      {23, 0, 0},   // says the address is cut
      {24, 1, 0},   // just holds it
      {255, 1, 0},  // steps past the end
  };
  for (const HostFacts& h : kBsds) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(HostName(h.host)) + ": length " + std::to_string(row.sa_len));
      Records r(h.fixed);
      r.Inet6("em0", h.af_inet6, a6);
      r.Inet("em0", Ip(10, 0, 0, 9));
      std::vector<unsigned char> buf = r.bytes();
      buf[16] = static_cast<unsigned char>(row.sa_len);
      Walked w = Walk(h.host, buf, buf.size());
      EXPECT_EQ(w.v6.size(), row.v6);
      EXPECT_EQ(w.v4.size(), h.fixed ? 1 : row.v4);
    }
  }
}

TEST(WalkHostIfconf, ExaminesOnlyWhatTheLengthHolds) {
  unsigned char a6[16];
  Bytes6("2001:db8::7", a6);
  for (const HostFacts& h : kBsds) {
    SCOPED_TRACE(HostName(h.host));
    Records r(h.fixed);
    r.Inet6("em0", h.af_inet6, a6);
    size_t whole = r.bytes().size();
    // The address ends at byte 40: a length short of it examines the record
    // (32 bytes are there) but takes no address; none below 32 looks at all.
    const struct {
      size_t len;
      size_t v6;
    } rows[] = {{0, 0}, {31, 0}, {32, 0}, {39, 0}, {40, 1}, {whole, 1}};
    for (const auto& row : rows) {
      SCOPED_TRACE("len " + std::to_string(row.len));
      EXPECT_EQ(Walk(h.host, r.bytes(), row.len).v6.size(), row.v6);
    }
  }
}

// Linux's records through the same walk: IPv4 only, as WalkLinuxIfconf.
TEST(WalkHostIfconf, LinuxRecordsGiveIpv4Only) {
  std::vector<unsigned char> buf(3 * 40, 0);
  const struct {
    uint16_t family;
    uint32_t ip;
  } recs[] = {{2, Ip(127, 0, 0, 1)}, {10, Ip(1, 2, 3, 4)}, {2, Ip(10, 0, 0, 5)}};
  for (size_t i = 0; i < 3; ++i) {
    unsigned char* rec = buf.data() + 40 * i;
    memcpy(rec + 16, &recs[i].family, 2);
    for (int b = 0; b < 4; ++b) rec[20 + b] = static_cast<unsigned char>(recs[i].ip >> (24 - 8 * b));
  }
  Walked w = Walk(SysHost::kLinux, buf, buf.size());
  EXPECT_EQ(w.v4, (std::vector<uint32_t>{Ip(127, 0, 0, 1), Ip(10, 0, 0, 5)}));
  EXPECT_TRUE(w.v6.empty());
}

// A reader that fills the whole buffer until it is given NEED bytes: the
// kernel's answer when the records do not all fit.
size_t g_need;
std::vector<int> g_asked;

int FillingReader(void* buf, int len) {
  g_asked.push_back(len);
  size_t fill = static_cast<size_t>(len) < g_need ? static_cast<size_t>(len) : g_need;
  memset(buf, 0, fill);
  return static_cast<int>(fill);
}

int FailingReader(void*, int len) {
  g_asked.push_back(len);
  errno = EINVAL;
  return -1;
}

TEST(ReadHostIfconf, AsksAgainWithMoreRoomWhileTheAnswerMayBeCut) {
  const struct {
    size_t need;
    std::vector<int> asked;
    size_t len;
  } rows[] = {
      {1000, {15000}, 1000},
      {15000 - 271, {15000}, 15000 - 271},
      {15000 - 270, {15000, 30000}, 15000 - 270},  // less room left than one record
      {15000, {15000, 30000}, 15000},
      {100000, {15000, 30000, 60000, 120000}, 100000},
      // Past 16 MiB the first 16 MiB of records are used.
      {size_t{1} << 26, {15000, 30000, 60000, 120000, 240000, 480000, 960000, 1920000, 3840000,
                         7680000, 15360000}, 15360000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("need " + std::to_string(row.need));
    g_need = row.need;
    g_asked.clear();
    size_t len = 0;
    unsigned char* buf = ReadHostIfconf(&len, FillingReader);
    ASSERT_NE(buf, nullptr);
    free(buf);
    EXPECT_EQ(g_asked, row.asked);
    EXPECT_EQ(len, row.len);
  }
  g_asked.clear();
  size_t len = 0;
  errno = 0;
  EXPECT_EQ(ReadHostIfconf(&len, FailingReader), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(g_asked, std::vector<int>{15000});
}

}  // namespace
