// The BSD signal frames as byte layouts, apart from the ptrace code that
// reads and writes them, so that the unit test can check each offset.
//
// FreeBSD (sys/x86/include/ucontext.h, sys/amd64/include/frame.h, as
// Go's runtime/defs_freebsd_amd64.go also lays them out): struct sigframe
// is the handler pointer, the 880-byte ucontext at 16 and the 80-byte
// siginfo at 896. NetBSD (sys/arch/amd64/include/frame.h, mcontext.h; Go's
// defs_netbsd_amd64.go): the return address, the 128-byte siginfo at 8 and
// the 784-byte ucontext at 136. Both checked by Go's preemption (SIGURG)
// in the esbuild runs, which reads and rewrites rip and rsp in them.
#pragma once

#include <sys/user.h>

#include <cstddef>
#include <cstdint>

namespace bsdk {

namespace fbsd {
constexpr size_t kFrameSize = 976;
constexpr size_t kUcontext = 16;
constexpr size_t kSiginfo = 896;
constexpr size_t kUcontextSize = 880;
constexpr size_t kSiginfoSize = 80;
// Within the ucontext.
constexpr size_t kUcSigmask = 0;
constexpr size_t kUcMcontext = 16;
constexpr size_t kUcStack = 816 + 8;  // after uc_link
constexpr size_t kUcFlags = 848;
// Within the mcontext.
constexpr size_t kMcLen = 200;
constexpr size_t kMcFpformat = 208;
constexpr size_t kMcOwnedfp = 216;
constexpr size_t kMcFpstate = 224;  // 512 bytes of fxsave
constexpr size_t kMcFsbase = 736;
constexpr size_t kMcGsbase = 744;
constexpr size_t kMcFlags = 144;
constexpr size_t kMcSize = 800;
}  // namespace fbsd

namespace nbsd {
constexpr size_t kFrameSize = 920;
constexpr size_t kSiginfo = 8;
constexpr size_t kUcontext = 136;
constexpr size_t kUcontextSize = 784;
constexpr size_t kUcFlags = 0;
constexpr size_t kUcLink = 8;
constexpr size_t kUcSigmask = 16;
constexpr size_t kUcStack = 32;
constexpr size_t kUcGregs = 56;     // 26 registers
constexpr size_t kUcTlsbase = 264;
constexpr size_t kUcFpregs = 272;   // 512 bytes of fxsave
constexpr uint32_t kUcSigmaskFlag = 0x1, kUcStackFlag = 0x2, kUcCpu = 0x4, kUcFpu = 0x8;
constexpr uint32_t kUcTlsbaseFlag = 0x80000, kUcSetStack = 0x10000, kUcClrStack = 0x20000;
}  // namespace nbsd

// FreeBSD mcontext (rip and the general registers) from and to registers.
void FreeBsdPutMcontext(const user_regs_struct &r, uint8_t *mc);
void FreeBsdGetMcontext(const uint8_t *mc, user_regs_struct *r);
// NetBSD __gregs.
void NetBsdPutGregs(const user_regs_struct &r, uint8_t *gregs);
void NetBsdGetGregs(const uint8_t *gregs, user_regs_struct *r);

}  // namespace bsdk
