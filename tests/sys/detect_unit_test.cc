// Host detection from synthetic argument blocks, and what SysInit takes
// from the block (the vDSO's clock on Linux alone).
#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <string>
#include <utility>
#include <vector>

#include "sys/detect.h"
#include "sys/init.h"
#include "sys/vdso.h"

namespace {

// argc, argv, 0, envp, 0, auxv pairs, 0 0: the block a kernel hands over.
std::vector<long> Block(const std::vector<std::pair<long, long>>& auxv) {
  // Static, since the block holds these strings' addresses and outlives the call.
  static const char* kArgs[] = {"dropmoatd", "-f", "HOME=/", "TZ=UTC"};
  std::vector<long> b = {2, reinterpret_cast<long>(kArgs[0]), reinterpret_cast<long>(kArgs[1]),
                         0, reinterpret_cast<long>(kArgs[2]), reinterpret_cast<long>(kArgs[3]),
                         0};
  for (auto [type, value] : auxv) {
    b.push_back(type);
    b.push_back(value);
  }
  // The closing pair is added even for an empty AUXV, so a block without a vector still ends in 0
  // 0 right after the environment.
  b.push_back(0);
  b.push_back(0);
  return b;
}

const std::vector<std::pair<long, long>> kLinuxAuxv = {{6, 4096}, {25, 0x1000}, {31, 0x2000}};
// 2014 is the AT_SUN_EXECNAME that the NetBSD case below is named for. It stands second, so a
// search has to step over a whole pair to reach it.
const std::vector<std::pair<long, long>> kNetbsdAuxv = {{6, 4096}, {2014, 0x3000}, {7, 0}};
const std::vector<std::pair<long, long>> kFreebsdAuxv = {{6, 4096}, {15, 0x3000}, {18, 1203000}};

struct DetectCase {
  const char* name;
  long rcx;
  bool rdi_is_block;  // rdi holds the block (FreeBSD's kernel), else 0
  std::vector<std::pair<long, long>> auxv;
  SysHost want;
};

TEST(DetectHost, FromTheEntryRegistersAndTheBlock) {
  // The loader rows carry a vector of another host where they can, so a right answer must come
  // from rcx. The last two rows hold no host code and must fall back to the vector: 0x7fff1234 has
  // the bits 16 and 32 set, so testing single bits instead of the whole value would report OpenBSD
  // or FreeBSD.
  const DetectCase cases[] = {
      {"Linux's kernel", 0, false, kLinuxAuxv, SysHost::kLinux},
      {"NetBSD's kernel: AT_SUN_EXECNAME", 0, false, kNetbsdAuxv, SysHost::kNetbsd},
      {"OpenBSD's kernel: no vector", 0, false, {}, SysHost::kOpenbsd},
      {"FreeBSD's kernel: the block in rdi", 0, true, kFreebsdAuxv, SysHost::kFreebsd},
      {"the loader's Linux", 1, false, kNetbsdAuxv, SysHost::kLinux},
      {"the loader's macOS", 8, false, kLinuxAuxv, SysHost::kMacos},
      {"the loader's OpenBSD", 16, false, kLinuxAuxv, SysHost::kOpenbsd},
      {"the loader's FreeBSD", 32, false, kLinuxAuxv, SysHost::kFreebsd},
      {"the loader's NetBSD", 64, false, kLinuxAuxv, SysHost::kNetbsd},
      {"the loader's code wins over rdi", 64, true, kLinuxAuxv, SysHost::kNetbsd},
      {"rcx that is no host code", 2, false, kNetbsdAuxv, SysHost::kNetbsd},
      {"rcx of some other bits", 0x7fff1234, false, kLinuxAuxv, SysHost::kLinux},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<long> block = Block(c.auxv);
    // rsp points somewhere else when the block comes in rdi.
    std::vector<long> stack = Block({});
    // In the rdi rows rsp gets the block without a vector, the one that reads as OpenBSD, so
    // looking there by mistake gives a wrong host.
    long rdi = c.rdi_is_block ? reinterpret_cast<long>(block.data()) : 0;
    const long* sp = c.rdi_is_block ? stack.data() : block.data();
    EXPECT_EQ(DetectHost(c.rcx, rdi, sp), c.want);
    // The loader's block is at rsp even when rdi holds something.
    bool loader = c.rcx == 1 || c.rcx == 8 || c.rcx == 16 || c.rcx == 32 || c.rcx == 64;
    // Compares addresses, not contents: the row with both a loader code and a filled rdi must give
    // back the stack block, though the other one is at hand.
    EXPECT_EQ(SysArgumentBlock(c.rcx, rdi, sp), c.rdi_is_block && !loader ? block.data() : sp);
  }
}

TEST(SysAuxv, FollowsTheEnvironment) {
  std::vector<long> block = Block(kNetbsdAuxv);
  const long* auxv = SysAuxv(block.data());
  // Seven longs come first: argc, two arguments, a 0, two environment strings and a 0. Entries are
  // two longs each, so index 2 is the type of the second.
  EXPECT_EQ(auxv, block.data() + 7);
  EXPECT_EQ(auxv[0], 6);
  EXPECT_EQ(auxv[2], 2014);
}

TEST(SysInit, TakesTheVdsoClockOnLinuxAlone) {
  long vdso = static_cast<long>(getauxval(AT_SYSINFO_EHDR));
  ASSERT_NE(vdso, 0) << "this kernel maps no vDSO";
  // The address has to be that of the real vDSO, as SysInit looks up the clock function in the
  // image it finds there.
  std::vector<long> with = Block({{6, 4096}, {33, vdso}});
  std::vector<long> without = Block(kLinuxAuxv);
  SysInit(SysHost::kLinux, with.data());
  EXPECT_NE(g_sys_vdso_clock_gettime, nullptr);
  // Runs after the pointer was set, so the null shows that SysInit clears an old clock and does
  // not merely leave it unset.
  SysInit(SysHost::kLinux, without.data());
  EXPECT_EQ(g_sys_vdso_clock_gettime, nullptr);
  // The block does offer a vDSO here; the host alone must keep it from being used.
  SysInit(SysHost::kFreebsd, with.data());
  EXPECT_EQ(g_sys_vdso_clock_gettime, nullptr);
  EXPECT_EQ(CurrentHost(), SysHost::kFreebsd);
  // A null block is accepted. This call also gives Linux back, since the host is global and would
  // stay FreeBSD for later tests in the same process.
  SysInit(SysHost::kLinux, nullptr);
  EXPECT_EQ(CurrentHost(), SysHost::kLinux);
}

TEST(VdsoSymbol, FindsTheFunctionsAndNothingElse) {
  const void* vdso = reinterpret_cast<const void*>(getauxval(AT_SYSINFO_EHDR));
  ASSERT_NE(vdso, nullptr);
  EXPECT_NE(VdsoSymbol(vdso, "__vdso_clock_gettime"), nullptr);
  EXPECT_NE(VdsoSymbol(vdso, "__vdso_gettimeofday"), nullptr);
  // One character too long here and a mere prefix on the next line: names must match in full.
  EXPECT_EQ(VdsoSymbol(vdso, "__vdso_clock_gettime2"), nullptr);
  EXPECT_EQ(VdsoSymbol(vdso, "__vdso_clock"), nullptr);
  EXPECT_EQ(VdsoSymbol(vdso, "LINUX_2.6"), nullptr);  // a version, not a function
  // Not an ELF image: the program's own argument strings.
  const char junk[64] = "\x7f" "ELF but not really";
  // The four magic bytes are right but the rest is text, so the magic alone must not be enough.
  // The literal is split after \x7f because the E would otherwise be read as another hex digit.
  // The array's 64 bytes are the size of a 64-bit ELF header, so reading one stays inside it.
  EXPECT_EQ(VdsoSymbol(junk, "__vdso_clock_gettime"), nullptr);
  EXPECT_EQ(VdsoSymbol(nullptr, "__vdso_clock_gettime"), nullptr);
}

TEST(HostName, NamesEachHost) {
  const std::pair<SysHost, std::string> names[] = {
      {SysHost::kLinux, "Linux"},     {SysHost::kFreebsd, "FreeBSD"}, {SysHost::kNetbsd, "NetBSD"},
      {SysHost::kOpenbsd, "OpenBSD"}, {SysHost::kMacos, "macOS"},
  };
  // The expected name is a std::string, so the text is compared and not a pointer.
  for (const auto& [host, name] : names) EXPECT_EQ(HostName(host), name);
}

}  // namespace
