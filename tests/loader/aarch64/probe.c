/* The aarch64 hand-off as a program sees it at its first instruction: x0,
   x1, x2, whether every other general register but x16 (the jump's) is 0,
   sp's alignment, argc and argv. Built -nostdlib; its twin with ZAV_MARK
   carries the note by which the loaders know a program as theirs. */

__asm__(
    ".globl _start\n"
    "_start:\n"
    "  orr x9, x3, x4\n  orr x9, x9, x5\n  orr x9, x9, x6\n  orr x9, x9, x7\n"
    "  orr x9, x9, x8\n  orr x9, x9, x10\n  orr x9, x9, x11\n  orr x9, x9, x12\n"
    "  orr x9, x9, x13\n  orr x9, x9, x14\n  orr x9, x9, x15\n  orr x9, x9, x17\n"
    "  orr x9, x9, x19\n  orr x9, x9, x20\n  orr x9, x9, x21\n  orr x9, x9, x22\n"
    "  orr x9, x9, x23\n  orr x9, x9, x24\n  orr x9, x9, x25\n  orr x9, x9, x26\n"
    "  orr x9, x9, x27\n  orr x9, x9, x28\n  orr x9, x9, x29\n  orr x9, x9, x30\n"
    "  mov x3, sp\n"
    "  mov x4, x9\n"
    "  bl ProbeMain\n");

#ifdef ZAV_MARK
__asm__(
    ".section .note.zav, \"a\", %note\n"
    ".balign 4\n"
    ".long 4, 4, 1\n"
    ".asciz \"ZAV\"\n"
    ".long 110000000\n"
    ".previous\n");
#endif

static long Sys(long nr, long a, long b, long c) {
  register long x8 __asm__("x8") = nr;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}

static char g_out[4096];
static long g_len;

static void Put(const char* s) {
  while (*s && g_len < (long)sizeof(g_out)) g_out[g_len++] = *s++;
}

static void PutHex(unsigned long v) {
  char num[20];
  int n = 0;
  do {
    num[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  Put("0x");
  while (n) {
    char c[2] = {num[--n], 0};
    Put(c);
  }
}

void ProbeMain(long x0, long x1, const char* x2, long* sp, long others) {
  Put("x0=");
  PutHex((unsigned long)x0);
  Put("\nx1=");
  PutHex((unsigned long)x1);
  Put("\nx2=");
  Put(x2 ? x2 : "(0)");
  Put("\nothers=");
  PutHex((unsigned long)others);
  Put("\nsp%16=");
  PutHex((unsigned long)sp & 15);
  Put("\nargc=");
  PutHex((unsigned long)sp[0]);
  Put("\n");
  for (long i = 0; i < sp[0]; ++i) {
    Put("argv=");
    Put((const char*)sp[1 + i]);
    Put("\n");
  }
  Sys(64, 1, (long)g_out, g_len);  /* write */
  Sys(93, 0, 0, 0);                /* exit */
}
