// EnterProgram on aarch64, shared by zav-aarch64 and the Apple-silicon
// loader. The registers are those of the hand-off (loader_main.cc): x0 = 0,
// x1 = host OS code, x2 = the program's path or 0, x16 = the entry, which
// the jump goes through, every other general register 0, and sp at the
// program's argument block.
#include "loader/tryelf.h"

void EnterProgram(long di, uintptr_t entry, const char* handoff, long os, long* sp) {
  (void)di;  // only FreeBSD on x86-64 passes the block in a register
  register uintptr_t x16 __asm__("x16") = entry;
  register long x1 __asm__("x1") = os;
  register const char* x2 __asm__("x2") = handoff;
  register long* x17 __asm__("x17") = sp;
  __asm__ volatile(
      "mov sp, x17\n\t"
      "mov x0, #0\n\t"
      "mov x3, #0\n\tmov x4, #0\n\tmov x5, #0\n\tmov x6, #0\n\t"
      "mov x7, #0\n\tmov x8, #0\n\tmov x9, #0\n\tmov x10, #0\n\t"
      "mov x11, #0\n\tmov x12, #0\n\tmov x13, #0\n\tmov x14, #0\n\t"
      "mov x15, #0\n\tmov x17, #0\n\tmov x18, #0\n\tmov x19, #0\n\t"
      "mov x20, #0\n\tmov x21, #0\n\tmov x22, #0\n\tmov x23, #0\n\t"
      "mov x24, #0\n\tmov x25, #0\n\tmov x26, #0\n\tmov x27, #0\n\t"
      "mov x28, #0\n\tmov x29, #0\n\tmov x30, #0\n\t"
      "br x16"
      :
      : "r"(x16), "r"(x1), "r"(x2), "r"(x17)
      : "memory");
  __builtin_unreachable();
}
