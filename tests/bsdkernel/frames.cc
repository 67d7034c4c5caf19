/*
 * Copies registers between ptrace's user_regs_struct and the saved-register area of a FreeBSD or
 * NetBSD signal frame. One table per system pairs each register with its place, and both
 * directions walk it, so a Get restores what the matching Put stored, apart from protected flag
 * bits. The code and stack selectors, and FreeBSD's segment bases, are written too but not read
 * back.
 */
#include "tests/bsdkernel/frames.h"

#include <cstring>

namespace bsdk {
namespace {

void Put(uint8_t *p, size_t at, uint64_t v) { memcpy(p + at, &v, 8); }
uint64_t Get(const uint8_t *p, size_t at) {
  uint64_t v;
  memcpy(&v, p + at, 8);
  return v;
}

// Offsets of FreeBSD's mcontext: mc_onstack 0, then the trap frame.
struct RegAt {
  unsigned long long user_regs_struct::*reg;
  // A byte offset in the FreeBSD table but a slot index in the NetBSD one, whose users multiply by
  // 8: rip at 21 lands on byte 168.
  size_t at;
};
const RegAt kFreeBsd[] = {
    {&user_regs_struct::rdi, 8},   {&user_regs_struct::rsi, 16},  {&user_regs_struct::rdx, 24},
    {&user_regs_struct::rcx, 32},  {&user_regs_struct::r8, 40},   {&user_regs_struct::r9, 48},
    {&user_regs_struct::rax, 56},  {&user_regs_struct::rbx, 64},  {&user_regs_struct::rbp, 72},
    {&user_regs_struct::r10, 80},  {&user_regs_struct::r11, 88},  {&user_regs_struct::r12, 96},
    {&user_regs_struct::r13, 104}, {&user_regs_struct::r14, 112}, {&user_regs_struct::r15, 120},
    {&user_regs_struct::rip, 160}, {&user_regs_struct::eflags, 176}, {&user_regs_struct::rsp, 184},
};
// NetBSD's _REG_ indices.
const RegAt kNetBsd[] = {
    {&user_regs_struct::rdi, 0},  {&user_regs_struct::rsi, 1},  {&user_regs_struct::rdx, 2},
    {&user_regs_struct::rcx, 3},  {&user_regs_struct::r8, 4},   {&user_regs_struct::r9, 5},
    {&user_regs_struct::r10, 6},  {&user_regs_struct::r11, 7},  {&user_regs_struct::r12, 8},
    {&user_regs_struct::r13, 9},  {&user_regs_struct::r14, 10}, {&user_regs_struct::r15, 11},
    {&user_regs_struct::rbp, 12}, {&user_regs_struct::rbx, 13}, {&user_regs_struct::rax, 14},
    {&user_regs_struct::rip, 21}, {&user_regs_struct::eflags, 23}, {&user_regs_struct::rsp, 24},
};

// Only the flags a user program may change (CF PF AF ZF SF TF DF OF, AC, ID).
constexpr uint64_t kUserFlags = 0x200000 | 0x40000 | 0xdd5;

}  // namespace

void FreeBsdPutMcontext(const user_regs_struct &r, uint8_t *mc) {
  for (const RegAt &x : kFreeBsd) Put(mc, x.at, r.*x.reg);
  Put(mc, 168, 0x43);  // mc_cs: FreeBSD's user code selector
  Put(mc, 192, 0x3b);  // mc_ss
  Put(mc, fbsd::kMcFsbase, r.fs_base);
  Put(mc, fbsd::kMcGsbase, r.gs_base);
}

void FreeBsdGetMcontext(const uint8_t *mc, user_regs_struct *r) {
  uint64_t flags = r->eflags;
  for (const RegAt &x : kFreeBsd) r->*x.reg = Get(mc, x.at);
  // The loop has overwritten eflags with the frame's value, so the copy taken before it supplies
  // the protected bits. With 0x246 before and 0x1 in the frame the result is 0x203: the interrupt
  // flag stays set although the frame cleared it.
  r->eflags = (flags & ~kUserFlags) | (r->eflags & kUserFlags);
}

void NetBsdPutGregs(const user_regs_struct &r, uint8_t *gregs) {
  for (const RegAt &x : kNetBsd) Put(gregs, x.at * 8, r.*x.reg);
  Put(gregs, 22 * 8, 0x47);  // _REG_CS
  Put(gregs, 25 * 8, 0x3f);  // _REG_SS
}

// Registers absent from the table, such as fs_base and the selectors, keep what r already holds,
// so r must be filled in before the call.
void NetBsdGetGregs(const uint8_t *gregs, user_regs_struct *r) {
  uint64_t flags = r->eflags;
  for (const RegAt &x : kNetBsd) r->*x.reg = Get(gregs, x.at * 8);
  r->eflags = (flags & ~kUserFlags) | (r->eflags & kUserFlags);
}

}  // namespace bsdk
