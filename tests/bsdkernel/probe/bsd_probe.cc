// A BSD program of our own for the calls no real program here makes:
// raw system calls with FreeBSD's numbers, flags and structures (from
// bsd-abi.md and FreeBSD's manual pages: fcntl(2), unix(4), netintro(4),
// sigaction(2), wait(2), getdirentries(2), stat(2), route(4)),
// freestanding, with FreeBSD's ELF note and OS/ABI byte. Built a second
// time with PROBE_NETBSD for NetBSD's numbers and layouts (bsd-abi.md
// alone; NetBSD has no manual pages here) and its note. Run under the test
// kernel by probe_check.sh. Each check prints "ok NAME" or "FAIL NAME:
// why"; the exit status is the number of failures.
//
//   freebsd_probe DIR EUID STANDIN [IP [ipv6] [veth]]
//                                         the checks; with the path of ip
//                                         (in a namespace of its own, as
//                                         root) SIOCGIFCONF and PF_ROUTE
//                                         too, for IPv6 as well when the
//                                         namespace has it, and for its
//                                         Ethernet interface bsdk0
//   freebsd_probe echo ARG...                 prints its arguments, exits 7
//   freebsd_probe handoff                     prints what its entry was handed
//   freebsd_probe wait                        says "waiting", blocks in a read
//                                             until the handler of SIGHUP,
//                                             SIGINT, SIGTERM or SIGUSR1 ends
//                                             it: exits with the signal's BSD
//                                             number
#include <stddef.h>
#include <stdint.h>

#ifdef PROBE_NETBSD
// NetBSD's ident note; the entry finds the argument block at rsp. The
// signal trampoline registered with each handler returns through
// setcontext (308) with r15 = the ucontext, as NetBSD's libc does.
__asm__(
    ".section .note.netbsd.ident,\"a\",@note\n"
    ".p2align 2\n"
    ".long 7, 4, 1\n"
    ".asciz \"NetBSD\"\n"
    ".p2align 2\n"
    ".long 1000000000\n"
    ".text\n"
    ".globl _start\n"
    "_start:\n"
    "  movq %rcx, g_entry(%rip)\n"
    "  movq %rdx, g_entry+8(%rip)\n"
    "  movq %rdi, g_entry+16(%rip)\n"
    "  movq %rsp, g_entry+24(%rip)\n"
    "  movq %rsp, %rdi\n"
    "  andq $-16, %rsp\n"
    "  call ProbeMain\n"
    "  movl %eax, %edi\n"
    "  movl $1, %eax\n"
    "  syscall\n"
    "  hlt\n"
    ".globl SigTramp\n"
    "SigTramp:\n"
    "  movq %r15, %rdi\n"
    "  movl $308, %eax\n"
    "  syscall\n"
    "  movl $99, %edi\n"
    "  movl $1, %eax\n"
    "  syscall\n");
extern "C" void SigTramp();
#else
// FreeBSD's ABI tag: the note the kernel's image activator looks for.
__asm__(
    ".section .note.tag,\"a\",@note\n"
    ".p2align 2\n"
    ".long 8, 4, 1\n"
    ".asciz \"FreeBSD\"\n"
    ".long 1203000\n"
#ifdef PROBE_ZAV_NOTE
    // The loader's mark, for the build that zav hands its file's path.
    ".section .note.zav,\"a\",@note\n"
    ".p2align 2\n"
    ".long 4, 4, 1\n"
    ".asciz \"ZAV\"\n"
    ".long 110000000\n"
#endif
    ".text\n");

// FreeBSD enters with rdi = the argument block (argc, argv..., NULL, envp).
__asm__(
    ".globl _start\n"
    "_start:\n"
    "  movq %rcx, g_entry(%rip)\n"
    "  movq %rdx, g_entry+8(%rip)\n"
    "  movq %rdi, g_entry+16(%rip)\n"
    "  movq %rsp, g_entry+24(%rip)\n"
    "  andq $-16, %rsp\n"
    "  call ProbeMain\n"
    "  movl %eax, %edi\n"
    "  movl $1, %eax\n"
    "  syscall\n"
    "  hlt\n");
#endif

// The compiler may call these; there is no C library to give them.
extern "C" {
void *memset(void *d, int c, size_t n);
void *memcpy(void *d, const void *s, size_t n);
int ProbeMain(long *block);
// rcx, rdx, rdi and rsp as the first instruction found them.
long g_entry[4];
void *memset(void *d, int c, size_t n) {
  unsigned char *p = static_cast<unsigned char *>(d);
  while (n--) *p++ = static_cast<unsigned char>(c);
  return d;
}
void *memcpy(void *d, const void *s, size_t n) {
  unsigned char *p = static_cast<unsigned char *>(d);
  const unsigned char *q = static_cast<const unsigned char *>(s);
  while (n--) *p++ = *q++;
  return d;
}
}

namespace {

// The carry flag says error, rax the BSD errno; rdx the second result.
struct Ret {
  long v;
  bool err;
  long v2;
};

Ret Sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  long rax = n, rdx = c, rdi = a, rsi = b;
  unsigned char cf;
  __asm__ volatile("syscall\n\tsetc %2"
                   : "+a"(rax), "+d"(rdx), "=q"(cf), "+D"(rdi), "+S"(rsi), "+r"(r10), "+r"(r8), "+r"(r9)
                   :
                   : "rcx", "r11", "memory", "cc");
  return {rax, cf != 0, rdx};
}

// Numbers (bsd-abi.md section 2), equal on both but where marked.
enum : long {
  kExit = 1, kFork = 2, kRead = 3, kWrite = 4, kOpen = 5, kClose = 6, kLink = 9, kUnlink = 10, kChdir = 12,
  kFchdir = 13, kChmod = 15, kGetpid = 20, kGeteuid = 25, kRecvmsg = 27, kRecvfrom = 29, kGetsockname = 32,
  kAccess = 33, kKill = 37, kIoctl = 54, kSymlink = 57, kReadlink = 58, kExecve = 59, kUmask = 60,
  kMunmap = 73, kMprotect = 74, kDup2 = 90, kFcntl = 92, kFsync = 95, kBind = 104, kSetsockopt = 105,
  kGetsockopt = 118, kFchown = 123, kRename = 128, kSendto = 133, kShutdown = 134, kMkdir = 136, kRmdir = 137,
  kSetsid = 147, kSysctl = 202, kPoll = 209,
#ifdef PROBE_NETBSD
  kLchown = 275, kFdatasync = 241, kClockNanosleep = 477, kRenameat = 458, kLinkat = 457, kUnlinkat = 471,
  kFchmodat = 463, kFchownat = 464, kStat = 439, kLstat = 441, kRecvmmsg = 475,
  kPpoll = 437, kSigsuspend = 294, kKqueue = 344, kKevent = 435, kPipe2 = 453, kWait4 = 449, kVfork = 282, kSocket = 394, kClockGettime = 427, kNanosleep = 430, kSigprocmask = 293,
  kSigaction = 340, kMmap = 197, kOpenat = 468, kFstat = 440, kFstatat = 466, kGetdirentries = 390,
  kPread = 173, kPwrite = 174, kLseek = 199, kFtruncate = 201,
#else
  kLchown = 254, kFdatasync = 550, kClockNanosleep = 244, kRenameat = 501, kLinkat = 495, kUnlinkat = 503,
  kFchmodat = 490, kFchownat = 491, kSigreturn = 417, kClosefrom = 509,
  kPpoll = 545, kSigsuspend = 341, kKqueue = 362, kKevent = 560, kPipe2 = 542, kWait4 = 7, kVfork = 66, kSocket = 97, kClockGettime = 232, kNanosleep = 240, kSigprocmask = 340,
  kSigaction = 416, kMmap = 477, kOpenat = 499, kFstat = 551, kFstatat = 552, kGetdirentries = 554,
  kPread = 475, kPwrite = 476, kLseek = 478, kFtruncate = 480,
#endif
};

// pread, pwrite, lseek and ftruncate: NetBSD's have a pad before the
// offset, which is filled here with a value that would be a wrong offset.
constexpr long kPad = 1000;
Ret Pio(long number, long fd, const char *buf, long len, long off) {
#ifdef PROBE_NETBSD
  return Sys(number, fd, reinterpret_cast<long>(buf), len, kPad, off);
#else
  return Sys(number, fd, reinterpret_cast<long>(buf), len, off);
#endif
}
Ret Lseek(long fd, long off, long whence) {
#ifdef PROBE_NETBSD
  return Sys(kLseek, fd, kPad, off, whence);
#else
  return Sys(kLseek, fd, off, whence);
#endif
}
Ret Ftruncate(long fd, long len) {
#ifdef PROBE_NETBSD
  return Sys(kFtruncate, fd, kPad, len);
#else
  return Sys(kFtruncate, fd, len);
#endif
}

// Layouts and values that differ: struct stat (bsd-abi.md section 7),
// directory records (section 7), siginfo and struct sigaction (section 4,
// Go's defs_*_amd64.go), fcntl locks, SIOCGIFCONF records (section 6).
#ifdef PROBE_NETBSD
constexpr bool kNetBsd = true;
constexpr size_t kStNlink = 24, kStNlinkWidth = 4;
constexpr size_t kStMode = 8, kStModeWidth = 4, kDirReclen = 8, kDirNamlen = 10, kDirName = 13;
constexpr size_t kSiCode = 4, kSiPid = 16, kSaFlags = 24, kSaMask = 8;
constexpr long kODirectory = 0x200000, kClockMonotonic = 3, kFGetlk = 7, kFSetlk = 8, kSiUser = 0;
constexpr unsigned long kSiocgifconf = 0xc0106926;
#else
constexpr bool kNetBsd = false;
constexpr size_t kStNlink = 16, kStNlinkWidth = 8;
constexpr size_t kStMode = 24, kStModeWidth = 2, kDirReclen = 16, kDirNamlen = 20, kDirName = 24;
constexpr size_t kSiCode = 8, kSiPid = 12, kSaFlags = 8, kSaMask = 12;
constexpr long kODirectory = 0x20000, kClockMonotonic = 4, kFGetlk = 11, kFSetlk = 12, kSiUser = 0x10001;
constexpr unsigned long kSiocgifconf = 0xc0106924;
#endif

// mmap: NetBSD's has a pad as the sixth argument and the offset as the
// seventh, on the stack above a return address's slot.
Ret Mmap(long addr, long len, long prot, long flags, long fd, long off) {
#ifdef PROBE_NETBSD
  register long r10 __asm__("r10") = flags;
  register long r8 __asm__("r8") = fd;
  register long r9 __asm__("r9") = 0;
  long rax = kMmap, rdx = prot, rdi = addr, rsi = len;
  unsigned char cf;
  __asm__ volatile("subq $16, %%rsp\n\tmovq %[off], 8(%%rsp)\n\tsyscall\n\tsetc %2\n\taddq $16, %%rsp"
                   : "+a"(rax), "+d"(rdx), "=q"(cf), "+D"(rdi), "+S"(rsi), "+r"(r10), "+r"(r8), "+r"(r9)
                   : [off] "r"(off)
                   : "rcx", "r11", "memory", "cc");
  return {rax, cf != 0, rdx};
#else
  return Sys(kMmap, addr, len, prot, flags, fd, off);
#endif
}

size_t Len(const char *s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}
// The n bytes at p are those of s (a name in a sockaddr_dl has no NUL).
bool Same(const unsigned char *p, const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != static_cast<unsigned char>(s[i])) return false;
  return true;
}
bool Eq(const char *a, const char *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}
void Out(const char *s) { Sys(kWrite, 1, reinterpret_cast<long>(s), static_cast<long>(Len(s))); }
void OutNum(long v) {
  char b[24];
  int i = 23;
  b[i] = 0;
  bool neg = v < 0;
  unsigned long u = neg ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
  do b[--i] = static_cast<char>('0' + u % 10), u /= 10; while (u);
  if (neg) b[--i] = '-';
  Out(b + i);
}
void Cat(char *dst, const char *a, const char *b) {
  size_t n = Len(a);
  memcpy(dst, a, n);
  memcpy(dst + n, b, Len(b) + 1);
}

int g_failures = 0;
void Check(const char *name, bool ok, const char *why = "", long got = 0) {
  if (ok) {
    Out("ok ");
    Out(name);
    Out("\n");
    return;
  }
  g_failures++;
  Out("FAIL ");
  Out(name);
  Out(": ");
  Out(why);
  Out(" (");
  OutNum(got);
  Out(")\n");
}

// An address as a call's argument.
template <typename T> long P(const T *p) { return reinterpret_cast<long>(p); }

template <typename T> T At(const unsigned char *p, size_t off) {
  T v;
  memcpy(&v, p + off, sizeof v);
  return v;
}

// O_ flags (bsd-abi.md section 5), AT_FDCWD, errno (section 3).
constexpr long kORdonly = 0, kOWronly = 1, kORdwr = 2, kOCreat = 0x200, kOTrunc = 0x400;
constexpr long kAtFdcwd = -100;
constexpr long kENOENT = 2, kEAGAIN = 35, kENAMETOOLONG = 63;

void Files(const char *dir, long euid) {
  char path[256];
  Cat(path, dir, "/probe.txt");
  Ret fd = Sys(kOpen, reinterpret_cast<long>(path), kOWronly | kOCreat | kOTrunc, 0600);
  Check("open O_CREAT", !fd.err, "open failed", fd.v);
  Ret w = Sys(kWrite, fd.v, reinterpret_cast<long>("hello"), 5);
  Check("write", !w.err && w.v == 5, "short write", w.v);
  Check("fchown", !Sys(kFchown, fd.v, euid, -1).err, "fchown failed");
  Ret pw = Pio(kPwrite, fd.v, "L", 1, 3);
  Check("pwrite at an offset", !pw.err && pw.v == 1, "pwrite", pw.v);
  // Grown and cut back: the read below finds the five bytes.
  Ret tr = Ftruncate(fd.v, 9);
  Ret tr2 = Ftruncate(fd.v, 5);
  Check("ftruncate", !tr.err && !tr2.err, "ftruncate", tr.err ? tr.v : tr2.v);
  Sys(kClose, fd.v);
  Ret rd = Sys(kOpenat, kAtFdcwd, reinterpret_cast<long>(path), kORdonly);
  char buf[16] = {};
  Ret r = Sys(kRead, rd.v, reinterpret_cast<long>(buf), sizeof buf);
  Check("openat read", !rd.err && r.v == 5 && Eq(buf, "helLo"), "read back", r.v);
  char part[4] = {};
  Ret pr = Pio(kPread, rd.v, part, 3, 2);
  Check("pread at an offset", !pr.err && pr.v == 3 && Eq(part, "lLo"), "pread", pr.v);
  Ret sk = Lseek(rd.v, 1, 0);  // SEEK_SET
  char two[3] = {};
  Ret sr = Sys(kRead, rd.v, reinterpret_cast<long>(two), 2);
  Check("lseek", !sk.err && sk.v == 1 && sr.v == 2 && Eq(two, "el"), "lseek", sk.v);
  // struct stat: FreeBSD 224 bytes, st_mode at 24 (2 bytes); NetBSD 152,
  // st_mode at 8 (4 bytes); st_size at 112 on both.
  unsigned char st[224] = {};
  Ret s = Sys(kFstat, rd.v, reinterpret_cast<long>(st));
  auto Mode = [&st] { return kStModeWidth == 2 ? At<uint16_t>(st, kStMode) : At<uint32_t>(st, kStMode); };
  Check("fstat", !s.err && At<int64_t>(st, 112) == 5 && (Mode() & 0170000) == 0100000, "size or mode",
        At<int64_t>(st, 112));
  Sys(kClose, rd.v);
  Check("chmod", !Sys(kChmod, reinterpret_cast<long>(path), 0640).err, "chmod failed");
  memset(st, 0, sizeof st);
  s = Sys(kFstatat, kAtFdcwd, reinterpret_cast<long>(path), reinterpret_cast<long>(st), 0);
  Check("fstatat mode", !s.err && (Mode() & 0777) == 0640, "mode", Mode());
  // getdirentries (FreeBSD: d_reclen 16, d_namlen 20, d_name 24) or
  // __getdents30 (NetBSD: 8, 10, 13; its fourth argument unused).
  Ret d = Sys(kOpen, reinterpret_cast<long>(dir), kORdonly | kODirectory);
  unsigned char ents[4096];
  long base = 0;
  bool found = false;
  for (int round = 0; round < 16; round++) {
    Ret n = Sys(kGetdirentries, d.v, reinterpret_cast<long>(ents), sizeof ents, reinterpret_cast<long>(&base));
    if (n.err || n.v <= 0) break;
    for (long at = 0; at < n.v;) {
      uint16_t reclen = At<uint16_t>(ents, static_cast<size_t>(at) + kDirReclen);
      if (reclen == 0) break;
      const char *name = reinterpret_cast<const char *>(ents + at + kDirName);
      if (At<uint16_t>(ents, static_cast<size_t>(at) + kDirNamlen) == 9 && Eq(name, "probe.txt")) found = true;
      at += reclen;
    }
  }
  Sys(kClose, d.v);
  Check("getdirentries", found, "probe.txt not listed");
  Check("unlink", !Sys(kUnlink, reinterpret_cast<long>(path)).err, "unlink failed");
  Ret gone = Sys(kOpen, reinterpret_cast<long>(path), kORdonly);
  Check("errno ENOENT with carry", gone.err && gone.v == kENOENT, "errno", gone.v);
  char longname[400];
  Cat(longname, dir, "/");
  size_t n = Len(longname);
  for (int i = 0; i < 300; i++) longname[n + static_cast<size_t>(i)] = 'x';
  longname[n + 300] = 0;
  Ret tl = Sys(kOpen, reinterpret_cast<long>(longname), kORdonly);
  Check("errno ENAMETOOLONG is 63", tl.err && tl.v == kENAMETOOLONG, "errno", tl.v);
}

// fcntl locks: F_GETLK 11, F_SETLK 12 (NetBSD 7, 8); F_RDLCK 1, F_UNLCK
// 2, F_WRLCK 3; struct flock { l_start 0, l_len 8, l_pid 16, l_type 20,
// l_whence 22, l_sysid 24 } (bsd-test-kernel.md, fcntl(2)); NetBSD's
// ends before l_sysid.
struct Flock {
  int64_t start, len;
  int32_t pid;
  int16_t type, whence;
#ifndef PROBE_NETBSD
  int32_t sysid, pad;
#endif
};
static_assert(sizeof(Flock) == (kNetBsd ? 24 : 32), "struct flock");

Flock WholeFile(int16_t type) {
  Flock f{};
  f.type = type;
  return f;
}

void Locks(const char *dir) {
  char path[256];
  Cat(path, dir, "/lock");
  Ret fd = Sys(kOpen, reinterpret_cast<long>(path), kORdwr | kOCreat, 0600);
  Flock l = WholeFile(3);
  Ret set = Sys(kFcntl, fd.v, kFSetlk, reinterpret_cast<long>(&l));
  Check("F_SETLK F_WRLCK", !set.err, "errno", set.v);
  long me = Sys(kGetpid).v;
  Ret f = Sys(kFork);
  if (f.err) {
    Check("fork", false, "errno", f.v);
    return;
  }
  if (f.v2 != 0) {
    // The child (rdx 1): the parent's lock blocks it.
    int code = 0;
    Ret cfd = Sys(kOpen, reinterpret_cast<long>(path), kORdwr);
    Flock q = WholeFile(3);
    Ret g = Sys(kFcntl, cfd.v, kFGetlk, reinterpret_cast<long>(&q));
    if (g.err || q.type != 3 || q.pid != me) code |= 1;
    Flock w = WholeFile(3);
    Ret t = Sys(kFcntl, cfd.v, kFSetlk, reinterpret_cast<long>(&w));
    if (!t.err || t.v != kEAGAIN) code |= 2;
    Sys(kExit, code);
  }
  int status = -1;
  Ret w = Sys(kWait4, f.v, reinterpret_cast<long>(&status), 0, 0);
  Check("fork tells the child by rdx", w.v == f.v, "wait4", w.v);
  Check("F_GETLK sees the holder, F_SETLK gets EAGAIN", status == 0, "child status", status);
  l.type = 2;
  Check("F_SETLK F_UNLCK", !Sys(kFcntl, fd.v, kFSetlk, reinterpret_cast<long>(&l)).err, "unlock");
  Flock q = WholeFile(3);
  Ret g = Sys(kFcntl, fd.v, kFGetlk, reinterpret_cast<long>(&q));
  Check("F_GETLK free", !g.err && q.type == 2, "l_type", q.type);
  // F_SETLKW (FreeBSD 13, NetBSD 9) waits for the holder: the child
  // blocks until the parent lets go.
  l.type = 3;
  Sys(kFcntl, fd.v, kFSetlk, P(&l));
  Ret w2 = Sys(kFork);
  if (w2.v2 != 0) {
    Ret cfd = Sys(kOpen, P(path), kORdwr);
    Flock want = WholeFile(3);
    Ret got = Sys(kFcntl, cfd.v, kFSetlk + 1, P(&want));
    Sys(kExit, got.err ? 1 : 0);
  }
  int64_t pause[2] = {0, 100 * 1000 * 1000};
  Sys(kNanosleep, P(pause), 0);
  l.type = 2;
  Sys(kFcntl, fd.v, kFSetlk, P(&l));
  status = -1;
  Sys(kWait4, w2.v, P(&status), 0, 0);
  Check("F_SETLKW waits for the holder", status == 0, "child status", status);
  // The descriptor and status flags: FD_CLOEXEC 1 (F_SETFD 2, F_GETFD 1),
  // O_NONBLOCK 4 (F_SETFL 4, F_GETFL 3, which keeps O_RDWR 2), each read
  // back as set.
  const struct {
    const char *name;
    long set, get, value, kept;
  } flags[] = {{"fcntl F_SETFD FD_CLOEXEC, F_GETFD", 2, 1, 1, 0}, {"fcntl F_SETFL O_NONBLOCK, F_GETFL", 4, 3, 4, 2}};
  for (const auto &row : flags) {
    Ret before = Sys(kFcntl, fd.v, row.get);
    Ret changed = Sys(kFcntl, fd.v, row.set, before.v | row.value);
    Ret after = Sys(kFcntl, fd.v, row.get);
    Check(row.name, !before.err && !(before.v & row.value) && !changed.err && !after.err &&
          after.v == (row.kept | row.value), "flags", after.v);
  }
  Sys(kClose, fd.v);
  Sys(kUnlink, reinterpret_cast<long>(path));
}

// Signals: SIGUSR1 30, SA_SIGINFO 0x40, SIG_BLOCK 1, SIG_UNBLOCK 2;
// struct sigaction { handler 0, sa_flags 8, sa_mask 12 } (NetBSD:
// handler 0, sa_mask 8, sa_flags 24); siginfo si_signo 0, si_code 8,
// si_pid 12 (NetBSD: 0, 4, 16); SI_USER 0x10001 (NetBSD 0).
volatile int g_usr1 = 0, g_code = 0, g_pid = 0;
extern "C" void OnUsr1(int sig, void *info, void *) {
  const unsigned char *si = static_cast<const unsigned char *>(info);
  g_usr1 = sig;
  g_code = At<int32_t>(si, kSiCode);
  g_pid = At<int32_t>(si, kSiPid);
}

// SIGCHLD 20 with SA_SIGINFO|SA_RESTART: si_status at 20 (NetBSD: the
// child's status at 24) is the child's exit status.
volatile int g_chld = 0, g_chld_status = -1;
extern "C" void OnChld(int sig, void *info, void *) {
  g_chld = sig;
  g_chld_status = At<int32_t>(static_cast<const unsigned char *>(info), kNetBsd ? 24 : 20);
}

void ChildSignal() {
  unsigned char act[32] = {};
  void (*h)(int, void *, void *) = OnChld;
  memcpy(act, &h, 8);
  int32_t flags = 0x40 | 0x2;
  memcpy(act + kSaFlags, &flags, 4);
#ifdef PROBE_NETBSD
  Sys(kSigaction, 20, reinterpret_cast<long>(act), 0, reinterpret_cast<long>(SigTramp), 2);
#else
  Sys(kSigaction, 20, reinterpret_cast<long>(act), 0);
#endif
  Ret f = Sys(kFork);
  if (f.v2 != 0) Sys(kExit, 5);
  int status = 0;
  Ret w = Sys(kWait4, f.v, reinterpret_cast<long>(&status), 0, 0);
  for (int i = 0; i < 50 && g_chld == 0; i++) {
    int64_t wait[2] = {0, 10 * 1000 * 1000};
    Sys(kNanosleep, reinterpret_cast<long>(wait), 0);
  }
  Check("wait4 status of an exit(5)", !w.err && status == (5 << 8), "status", status);
  Check("SIGCHLD siginfo carries the exit status", g_chld == 20 && g_chld_status == 5, "si_status", g_chld_status);
  memset(act, 0, sizeof act);  // back to SIG_DFL
  Sys(kSigaction, 20, reinterpret_cast<long>(act), 0);
}

void Signals() {
  unsigned char act[32] = {};
  void (*h)(int, void *, void *) = OnUsr1;
  memcpy(act, &h, 8);
  int32_t flags = 0x40;
  memcpy(act + kSaFlags, &flags, 4);
  (void)kSaMask;  // the mask stays empty
#ifdef PROBE_NETBSD
  // __sigaction_sigtramp(sig, act, oact, trampoline, version 2).
  Ret a = Sys(kSigaction, 30, reinterpret_cast<long>(act), 0, reinterpret_cast<long>(SigTramp), 2);
#else
  Ret a = Sys(kSigaction, 30, reinterpret_cast<long>(act), 0);
#endif
  Check("sigaction", !a.err, "sigaction", a.v);
  uint32_t set[4] = {1u << 29, 0, 0, 0};
  Sys(kSigprocmask, 1, reinterpret_cast<long>(set), 0);
  uint32_t old[4] = {};
  Sys(kSigprocmask, 1, 0, reinterpret_cast<long>(old));
  Check("sigprocmask SIG_BLOCK", (old[0] & (1u << 29)) != 0, "mask", old[0]);
  long me = Sys(kGetpid).v;
  Sys(kKill, me, 30);
  Check("blocked signal waits", g_usr1 == 0, "handler ran", g_usr1);
  Sys(kSigprocmask, 2, reinterpret_cast<long>(set), 0);
  Check("SIG_UNBLOCK delivers", g_usr1 == 30, "signal", g_usr1);
  Check("siginfo SI_USER and pid", g_code == kSiUser && g_pid == me, "si_code", g_code);
}

// A signal that interrupts a blocking read: with SA_RESTART the read goes
// on and returns the data that comes later; without it the read fails
// with EINTR (sigaction(2)). A forked child sends the signal, then writes.
int InterruptedRead(int32_t sa_flags) {
  unsigned char act[32] = {};
  void (*h)(int, void *, void *) = OnUsr1;
  memcpy(act, &h, 8);
  int32_t flags = 0x40 | sa_flags;
  memcpy(act + kSaFlags, &flags, 4);
#ifdef PROBE_NETBSD
  Sys(kSigaction, 30, reinterpret_cast<long>(act), 0, reinterpret_cast<long>(SigTramp), 2);
#else
  Sys(kSigaction, 30, reinterpret_cast<long>(act), 0);
#endif
  int32_t fds[2];
  if (Sys(kPipe2, reinterpret_cast<long>(fds), 0).err) return -100;
  long me = Sys(kGetpid).v;
  g_usr1 = 0;
  Ret f = Sys(kFork);
  if (f.v2 != 0) {
    int64_t wait[2] = {0, 100 * 1000 * 1000};
    Sys(kNanosleep, reinterpret_cast<long>(wait), 0);
    Sys(kKill, me, 30);
    Sys(kNanosleep, reinterpret_cast<long>(wait), 0);
    Sys(kWrite, fds[1], reinterpret_cast<long>("x"), 1);
    Sys(kExit, 0);
  }
  char c = 0;
  Ret r = Sys(kRead, fds[0], reinterpret_cast<long>(&c), 1);
  int status;
  Sys(kWait4, f.v, reinterpret_cast<long>(&status), 0, 0);
  Sys(kClose, fds[0]);
  Sys(kClose, fds[1]);
  if (g_usr1 != 30) return -200;
  if (r.err) return -static_cast<int>(r.v);
  return c == 'x' ? 1 : -300;
}

// ppoll and sigsuspend wait with a mask of their own: SIGUSR1, blocked
// around them, comes in while they wait, its handler runs, the call fails
// with EINTR, and afterwards SIGUSR1 is blocked again (ppoll(2),
// sigsuspend(2)).
int WaitWithMask(bool ppoll) {
  uint32_t usr1[4] = {1u << 29, 0, 0, 0}, none[4] = {};
  Sys(kSigprocmask, 1, reinterpret_cast<long>(usr1), 0);
  long me = Sys(kGetpid).v;
  g_usr1 = 0;
  Ret f = Sys(kFork);
  if (f.v2 != 0) {
    int64_t wait[2] = {0, 100 * 1000 * 1000};
    Sys(kNanosleep, reinterpret_cast<long>(wait), 0);
    Sys(kKill, me, 30);
    Sys(kExit, 0);
  }
  Ret r = ppoll ? Sys(kPpoll, 0, 0, 0, reinterpret_cast<long>(none)) : Sys(kSigsuspend, reinterpret_cast<long>(none));
  int status;
  Sys(kWait4, f.v, reinterpret_cast<long>(&status), 0, 0);
  uint32_t now[4] = {};
  Sys(kSigprocmask, 1, 0, reinterpret_cast<long>(now));
  Sys(kSigprocmask, 2, reinterpret_cast<long>(usr1), 0);
  if (!r.err || r.v != 4) return -1;
  if (g_usr1 != 30) return -2;
  if (!(now[0] & (1u << 29))) return -3;
  return 0;
}

void Interrupts() {
  int got = WaitWithMask(true);
  Check("ppoll with a mask: EINTR, the handler ran, the mask came back", got == 0, "step", got);
  got = WaitWithMask(false);
  Check("sigsuspend: EINTR, the handler ran, the mask came back", got == 0, "step", got);
  got = InterruptedRead(0x2);
  Check("SA_RESTART: the interrupted read goes on", got == 1, "read", got);
  got = InterruptedRead(0);
  Check("no SA_RESTART: the interrupted read fails with EINTR", got == -4, "read", got);
}

// kqueue (kqueue(2)): struct kevent is ident 0, filter 8 (int16), flags
// 10, fflags 12, data 16, udata 24, ext 32 (64 bytes); NetBSD's ident 0,
// filter 8 (uint32), flags 12, fflags 16, data 24, udata 32 (40 bytes).
// EVFILT_READ -1 and EVFILT_USER -11 (NetBSD 0 and 8); EV_ADD 1,
// EV_ONESHOT 0x10, EV_CLEAR 0x20; NOTE_TRIGGER 0x1000000.
constexpr size_t kKevSize = kNetBsd ? 40 : 64;
constexpr int kEvfiltRead = kNetBsd ? 0 : -1, kEvfiltUser = kNetBsd ? 8 : -11;

void PutKevent(unsigned char *k, uint64_t ident, int filter, uint32_t flags, uint32_t fflags, uint64_t udata) {
  memset(k, 0, kKevSize);
  memcpy(k, &ident, 8);
  if (kNetBsd) {
    uint32_t f = static_cast<uint32_t>(filter);
    memcpy(k + 8, &f, 4);
    memcpy(k + 12, &flags, 4);
    memcpy(k + 16, &fflags, 4);
    memcpy(k + 32, &udata, 8);
  } else {
    int16_t f = static_cast<int16_t>(filter);
    uint16_t fl = static_cast<uint16_t>(flags);
    memcpy(k + 8, &f, 2);
    memcpy(k + 10, &fl, 2);
    memcpy(k + 12, &fflags, 4);
    memcpy(k + 24, &udata, 8);
  }
}
int KeventFilter(const unsigned char *k) { return kNetBsd ? At<int32_t>(k, 8) : At<int16_t>(k, 8); }
uint64_t KeventUdata(const unsigned char *k) { return At<uint64_t>(k, kNetBsd ? 32 : 24); }

void Kqueue() {
  Ret kq = Sys(kKqueue);
  Check("kqueue", !kq.err, "errno", kq.v);
  if (kq.err) return;
  int32_t fds[2];
  Sys(kPipe2, reinterpret_cast<long>(fds), 0);
  unsigned char ch[2 * 64], ev[4 * 64];
  PutKevent(ch, static_cast<uint64_t>(fds[0]), kEvfiltRead, 0x1 | 0x10, 0, 0x1234);
  PutKevent(ch + kKevSize, 7, kEvfiltUser, 0x1 | 0x20, 0, 0x5678);
  Ret add = Sys(kKevent, kq.v, reinterpret_cast<long>(ch), 2, 0, 0, 0);
  Check("kevent EV_ADD", !add.err && add.v == 0, "errno", add.v);
  int64_t zero[2] = {0, 0};
  Ret none = Sys(kKevent, kq.v, 0, 0, reinterpret_cast<long>(ev), 4, reinterpret_cast<long>(zero));
  Check("kevent: nothing ready yet", !none.err && none.v == 0, "events", none.v);
  Sys(kWrite, fds[1], reinterpret_cast<long>("k"), 1);
  Ret one = Sys(kKevent, kq.v, 0, 0, reinterpret_cast<long>(ev), 4, 0);
  Check("kevent EVFILT_READ", !one.err && one.v == 1 && KeventFilter(ev) == kEvfiltRead &&
        At<uint64_t>(ev, 0) == static_cast<uint64_t>(fds[0]) && KeventUdata(ev) == 0x1234, "events", one.v);
  Ret again = Sys(kKevent, kq.v, 0, 0, reinterpret_cast<long>(ev), 4, reinterpret_cast<long>(zero));
  Check("kevent EV_ONESHOT fires once", !again.err && again.v == 0, "events", again.v);
  PutKevent(ch, 7, kEvfiltUser, 0, 0x1000000, 0);
  Ret user = Sys(kKevent, kq.v, reinterpret_cast<long>(ch), 1, reinterpret_cast<long>(ev), 4, 0);
  Check("kevent EVFILT_USER NOTE_TRIGGER", !user.err && user.v == 1 && KeventFilter(ev) == kEvfiltUser &&
        KeventUdata(ev) == 0x5678, "events", user.v);
  Sys(kClose, kq.v);
  Sys(kClose, fds[0]);
  Sys(kClose, fds[1]);
}

// AF_UNIX datagrams: AF_UNIX 1, SOCK_DGRAM 2, SOCK_CLOEXEC 0x10000000;
// sockaddr_un { sun_len, sun_family, sun_path[104] } (unix(4)); SOL_SOCKET
// 0xffff, SO_TYPE 0x1008; MSG_DONTWAIT 0x80; struct msghdr (48 bytes).
struct SockaddrUn {
  uint8_t len, family;
  char path[104];
};
static_assert(sizeof(SockaddrUn) == 106, "sockaddr_un is 106 bytes");

SockaddrUn Unix(const char *dir, const char *name) {
  SockaddrUn a{};
  a.len = sizeof a;
  a.family = 1;
  Cat(a.path, dir, name);
  return a;
}

// LOCAL_CREDS at level 0 (FreeBSD 2, NetBSD 4): each datagram then
// carries an SCM_CREDS control message (FreeBSD 3, NetBSD 0x10) with a
// struct sockcred, sc_euid at 4 (NetBSD: after sc_pid, at 8) (unix(4)).
constexpr long kLocalCreds = kNetBsd ? 4 : 2, kScmCreds = kNetBsd ? 0x10 : 3;
constexpr size_t kScEuid = kNetBsd ? 8 : 4;

void Datagrams(const char *dir, long euid) {
  SockaddrUn one = Unix(dir, "/one.sock"), two = Unix(dir, "/two.sock");
  Ret s1 = Sys(kSocket, 1, 2 | 0x10000000, 0);
  Ret s2 = Sys(kSocket, 1, 2, 0);
  Check("socket AF_UNIX SOCK_DGRAM", !s1.err && !s2.err, "errno", s1.v);
  Check("bind", !Sys(kBind, s1.v, reinterpret_cast<long>(&one), sizeof one).err, "bind one");
  Check("bind another", !Sys(kBind, s2.v, reinterpret_cast<long>(&two), sizeof two).err, "bind two");
  SockaddrUn bound{};
  uint32_t boundlen = sizeof bound;
  Ret gn = Sys(kGetsockname, s1.v, P(&bound), P(&boundlen));
  Check("getsockname of a bound AF_UNIX socket", !gn.err && bound.family == 1 && Eq(bound.path, one.path) &&
        bound.len == boundlen && boundlen >= 2 + Len(one.path), "len", boundlen);
  int32_t type = 0;
  uint32_t tlen = 4;
  Ret so = Sys(kGetsockopt, s1.v, 0xffff, 0x1008, reinterpret_cast<long>(&type), reinterpret_cast<long>(&tlen));
  Check("getsockopt SOL_SOCKET SO_TYPE", !so.err && type == 2, "type", type);
  char buf[64] = {};
  Ret e = Sys(kRecvfrom, s1.v, reinterpret_cast<long>(buf), sizeof buf, 0x80, 0, 0);
  Check("recvfrom MSG_DONTWAIT empty", e.err && e.v == kEAGAIN, "errno", e.v);
  Ret sent = Sys(kSendto, s2.v, reinterpret_cast<long>("ping"), 4, 0, reinterpret_cast<long>(&one), sizeof one);
  Check("sendto", !sent.err && sent.v == 4, "sent", sent.v);
  SockaddrUn from{};
  uint32_t fromlen = sizeof from;
  Ret got = Sys(kRecvfrom, s1.v, reinterpret_cast<long>(buf), sizeof buf, 0, reinterpret_cast<long>(&from),
                reinterpret_cast<long>(&fromlen));
  Check("recvfrom", !got.err && got.v == 4 && Eq(buf, "ping"), "got", got.v);
  Check("recvfrom's sender has sun_len and AF_UNIX", from.family == 1 && Eq(from.path, two.path) &&
        from.len == fromlen && fromlen >= 2 + Len(two.path), "fromlen", fromlen);
  int32_t on = 1;
#ifndef PROBE_NETBSD
  // LOCAL_CREDS_PERSISTENT (3) came after FreeBSD 12, which this kernel
  // says it is: ENOPROTOOPT (42), and LOCAL_CREDS does the work.
  Ret persistent = Sys(kSetsockopt, s1.v, 0, 3, P(&on), 4);
  Check("setsockopt LOCAL_CREDS_PERSISTENT: ENOPROTOOPT", persistent.err && persistent.v == 42, "errno", persistent.v);
#endif
  Check("setsockopt LOCAL_CREDS", !Sys(kSetsockopt, s1.v, 0, kLocalCreds, reinterpret_cast<long>(&on), 4).err,
        "setsockopt");
  Sys(kSendto, s2.v, reinterpret_cast<long>("pong!"), 5, 0, reinterpret_cast<long>(&one), sizeof one);
  struct { void *base; size_t len; } iov = {buf, sizeof buf};
  unsigned char msg[48] = {};
  SockaddrUn name{};
  void *np = &name;
  void *ip = &iov;
  uint32_t namelen = sizeof name, iovlen = 1;
  memcpy(msg, &np, 8);
  memcpy(msg + 8, &namelen, 4);
  memcpy(msg + 16, &ip, 8);
  memcpy(msg + 24, &iovlen, 4);
  static unsigned char control[256];
  void *cp = control;
  uint32_t controllen = sizeof control;
  memcpy(msg + 32, &cp, 8);
  memcpy(msg + 40, &controllen, 4);
  memset(buf, 0, sizeof buf);
  Ret m = Sys(kRecvmsg, s1.v, reinterpret_cast<long>(msg), 0);
  Check("recvmsg", !m.err && m.v == 5 && Eq(buf, "pong!"), "got", m.v);
  Check("recvmsg's name", Eq(name.path, two.path) && At<uint32_t>(msg, 8) == name.len, "namelen",
        At<uint32_t>(msg, 8));
  // cmsghdr: cmsg_len 0 (4 bytes), cmsg_level 4, cmsg_type 8, data at 16.
  uint32_t clen = At<uint32_t>(msg, 40);
  bool creds = false;
  // NetBSD's struct sockcred starts with sc_pid, the sender's.
  uint32_t me = static_cast<uint32_t>(Sys(kGetpid).v);
  for (uint32_t at = 0; at + 16 <= clen;) {
    uint32_t len = At<uint32_t>(control, at);
    if (len < 16) break;
    if (At<int32_t>(control, at + 4) == 0xffff && At<int32_t>(control, at + 8) == kScmCreds &&
        At<uint32_t>(control, at + 16 + kScEuid) == static_cast<uint32_t>(euid) &&
        (!kNetBsd || At<uint32_t>(control, at + 16) == me))
      creds = true;
    at += (len + 7) & ~7u;
  }
  Check(kNetBsd ? "recvmsg SCM_CREDS with the sender's pid and euid" : "recvmsg SCM_CREDS with the sender's euid",
        creds, "control bytes", clen);
  // The daemon's wait: poll says a datagram is there (POLLIN 1).
  Sys(kSendto, s2.v, P("one"), 3, 0, P(&one), sizeof one);
  struct {
    int32_t fd;
    int16_t events, revents;
  } pfd = {static_cast<int32_t>(s1.v), 1, 0};
  Ret pr = Sys(kPoll, P(&pfd), 1, 1000);
  Check("poll on a datagram socket", !pr.err && pr.v == 1 && pfd.revents == 1, "ready", pr.v);
#ifdef PROBE_NETBSD
  // recvmmsg(s, mmsg, vlen, flags, timeout): struct mmsghdr is a msghdr
  // and unsigned msg_len at 48 (56 bytes).
  Sys(kSendto, s2.v, P("two!"), 4, 0, P(&one), sizeof one);
  static unsigned char mm[4][56];
  static char bufs[4][16];
  static SockaddrUn names[4];
  static struct { void *base; size_t len; } iovs[4];
  memset(mm, 0, sizeof mm);
  for (int i = 0; i < 4; i++) {
    iovs[i] = {bufs[i], sizeof bufs[i]};
    void *np2 = &names[i], *ip2 = &iovs[i];
    uint32_t nl = sizeof names[i], il = 1;
    memcpy(mm[i], &np2, 8);
    memcpy(mm[i] + 8, &nl, 4);
    memcpy(mm[i] + 16, &ip2, 8);
    memcpy(mm[i] + 24, &il, 4);
  }
  Ret mr = Sys(kRecvmmsg, s1.v, P(mm), 4, 0x80, 0);
  Check("recvmmsg takes both datagrams", !mr.err && mr.v == 2, "got", mr.v);
  Check("recvmmsg's lengths and names", At<uint32_t>(mm[0], 48) == 3 && Eq(bufs[0], "one") &&
        At<uint32_t>(mm[1], 48) == 4 && Eq(bufs[1], "two!") && Eq(names[1].path, two.path) &&
        At<uint32_t>(mm[1], 8) == names[1].len, "msg_len", At<uint32_t>(mm[1], 48));
#else
  memset(buf, 0, sizeof buf);
  Sys(kRecvfrom, s1.v, P(buf), sizeof buf, 0, 0, 0);
#endif
  Check("shutdown", !Sys(kShutdown, s1.v, 2).err, "shutdown");
  Sys(kClose, s1.v);
  Sys(kClose, s2.v);
  Sys(kUnlink, reinterpret_cast<long>(one.path));
  Sys(kUnlink, reinterpret_cast<long>(two.path));
}

// SIOCGIFCONF 0xc0106924 (_IOWR('i', 36, struct ifconf); NetBSD's is 38)
// struct ifconf { int ifc_len; char *ifc_buf; } (netintro(4)); records
// are a 16-byte name and a sockaddr of at least 16 bytes: next = this + 16
// + max(16, sa_len); NetBSD's are 144 bytes each (bsd-abi.md section 6).
// AF_LINK 18, AF_INET6 28 (NetBSD 24); sockaddr_in6's address at 8.
constexpr int kAfInet6 = kNetBsd ? 24 : 28;

// With veth: the namespace also has bsdk0 (198.51.100.9/24), whose
// AF_LINK record carries its Ethernet address (sockaddr_dl: index 2,
// IFT_ETHER 6 at 4, sdl_nlen 5, sdl_alen 6, longer than 16 bytes) and
// comes before its address; *veth_index is its index.
void Ifconf(bool v6, bool veth, int *veth_index) {
  Ret s = Sys(kSocket, 2, 2, 0);
  static unsigned char recs[8192];
  struct { int32_t len, pad; void *buf; } ifc = {sizeof recs, 0, recs};
  Ret r = Sys(kIoctl, s.v, static_cast<long>(kSiocgifconf), reinterpret_cast<long>(&ifc));
  Check("SIOCGIFCONF", !r.err && ifc.len > 0, "errno", r.v);
  bool lo4 = false, lo6 = false, lolink = false, vlink = false, v4 = false;
  int records = 0;
  for (int32_t at = 0; at + 32 <= ifc.len; records++) {
    const unsigned char *rec = recs + at;
    uint8_t salen = rec[16], family = rec[17];
    bool lo = Eq(reinterpret_cast<const char *>(rec), "lo");
    bool ve = Eq(reinterpret_cast<const char *>(rec), "bsdk0");
    if (lo && family == 2 && salen == 16 && rec[20] == 127 && rec[23] == 1) lo4 = true;
    if (lo && family == kAfInet6 && salen == 28 && At<uint64_t>(rec, 24) == 0 && rec[39] == 1) lo6 = true;
    if (lo && family == 18) lolink = true;
    if (ve && family == 18 && salen > 16 && rec[20] == 6 && rec[21] == 5 && rec[22] == 6 &&
        Same(rec + 24, "bsdk0", 5)) {
      vlink = true;
      *veth_index = At<uint16_t>(rec, 18);
    }
    if (ve && vlink && family == 2 && rec[20] == 198 && rec[21] == 51 && rec[22] == 100 && rec[23] == 9) v4 = true;
    at += kNetBsd ? 144 : 16 + (salen > 16 ? salen : 16);
  }
  Check("SIOCGIFCONF lists lo's 127.0.0.1", lo4, "not found");
  if (v6) Check("SIOCGIFCONF lists lo's ::1", lo6, "not found");
  Check("SIOCGIFCONF lists lo's AF_LINK", lolink, "not found");
  if (veth) {
    Check("SIOCGIFCONF: an Ethernet interface's AF_LINK with its address", vlink, "not found");
    Check("SIOCGIFCONF: its address after its AF_LINK", v4, "not found");
  }
  // A buffer with room for one record: that one whole, and ifc_len says so.
  ifc.len = kNetBsd ? 144 + 100 : 16 + 56 + 10;
  r = Sys(kIoctl, s.v, static_cast<long>(kSiocgifconf), reinterpret_cast<long>(&ifc));
  Check("SIOCGIFCONF fills only whole records", !r.err && records > 1 && ifc.len == (kNetBsd ? 144 : 16 + recs[16]),
        "ifc_len", ifc.len);
  Sys(kClose, s.v);
}

int Spawn(const char *path, const char *const *argv, const char *const *envp);

// PF_ROUTE (FreeBSD 17, NetBSD 34), SOCK_RAW 3: each address change made
// with ip (a Linux program) in the test's namespace comes as an
// ifa_msghdr, RTM_NEWADDR 0xc or RTM_DELADDR 0xd (route(4): msglen 0,
// version 2, type 3, addrs 4, index 12, 20 bytes, RTM_VERSION 5; NetBSD,
// Go's ztypes_netbsd_amd64.go and x/net/route: the index at 16, 24
// bytes, RTM_VERSION 4), then the sockaddrs of the addrs bits in order,
// each rounded to a long: RTA_NETMASK 0x4, RTA_IFP 0x10 (the interface's
// sockaddr_dl, AF_LINK 18), RTA_IFA 0x20.
constexpr int kAfRoute = kNetBsd ? 34 : 17, kRtVersion = kNetBsd ? 4 : 5;
constexpr size_t kIfamSize = kNetBsd ? 24 : 20, kIfamIndex = kNetBsd ? 16 : 12;

void Route(const char *ip, bool v6, int veth_index) {
  Ret s = Sys(kSocket, kAfRoute, 3, 0);
  Check("socket PF_ROUTE", !s.err, "errno", s.v);
  if (s.err) return;
  // SOL_SOCKET 0xffff, SO_RCVTIMEO 0x1006, struct timeval: no read waits
  // for ever.
  int64_t two_seconds[2] = {2, 0};
  Ret to = Sys(kSetsockopt, s.v, 0xffff, 0x1006, reinterpret_cast<long>(two_seconds), sizeof two_seconds);
  Check("setsockopt SO_RCVTIMEO", !to.err, "errno", to.v);
  const struct {
    const char *name;
    const char *argv[9];
    bool v6, by_recvmsg, on_veth;
    uint8_t type;
    unsigned char addr[16];
  } events[] = {
      {"PF_ROUTE: ip addr add gives RTM_NEWADDR", {ip, "addr", "add", "192.0.2.7/24", "dev", "lo", nullptr}, false,
       false, false, 0xc, {192, 0, 2, 7}},
      {"PF_ROUTE: ip addr del gives RTM_DELADDR (recvmsg)", {ip, "addr", "del", "192.0.2.7/24", "dev", "lo", nullptr},
       false, true, false, 0xd, {192, 0, 2, 7}},
      {"PF_ROUTE: an IPv6 address added gives RTM_NEWADDR",
       {ip, "-6", "addr", "add", "2001:db8::7/64", "dev", "lo", "nodad", nullptr}, true, false, false, 0xc,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},
      {"PF_ROUTE: an address on an Ethernet interface names it",
       {ip, "addr", "add", "198.51.100.10/24", "dev", "bsdk0", nullptr}, false, false, true, 0xc, {198, 51, 100, 10}},
  };
  const char *envp[] = {nullptr};
  static unsigned char m[2048];
  for (const auto &e : events) {
    if ((e.v6 && !v6) || (e.on_veth && !veth_index)) continue;
    const char *dev = e.on_veth ? "bsdk0" : "lo";
    size_t devlen = Len(dev);
    int want_index = e.on_veth ? veth_index : 1;
    int status = Spawn(ip, e.argv, envp);
    if (status != 0) {
      Check(e.name, false, "ip's status", status);
      continue;
    }
    int family = e.v6 ? kAfInet6 : 2;
    size_t addr_at = e.v6 ? 8 : 4, alen = e.v6 ? 16 : 4;
    bool seen = false, link = false;
    int version = 0, index = 0;
    for (int i = 0; i < 16 && !seen; i++) {
      Ret r;
      if (e.by_recvmsg) {
        struct { void *base; size_t len; } iov = {m, sizeof m};
        unsigned char msg[48] = {};
        void *ip2 = &iov;
        uint32_t one = 1, junk = 77;
        memcpy(msg + 16, &ip2, 8);
        memcpy(msg + 24, &one, 4);
        memcpy(msg + 44, &junk, 4);  // msg_flags, which recvmsg sets
        r = Sys(kRecvmsg, s.v, P(msg), 0);
        if (!r.err && At<uint32_t>(msg, 44) != 0) break;
      } else {
        r = Sys(kRead, s.v, P(m), sizeof m);
      }
      if (r.err || r.v < static_cast<long>(kIfamSize) || At<uint16_t>(m, 0) != r.v) break;
      if (m[3] != e.type) continue;
      int32_t addrs = At<int32_t>(m, 4);
      size_t at = kIfamSize;
      bool here = false, lo_link = false;
      for (int bit = 1; bit <= 0x80 && at < static_cast<size_t>(r.v); bit <<= 1) {
        if (!(addrs & bit)) continue;
        const unsigned char *sa = m + at;
        if (bit == 0x10 && sa[1] == 18 && sa[5] == devlen && Same(sa + 8, dev, devlen) &&
            At<uint16_t>(sa, 2) == want_index)
          lo_link = true;
        if (bit == 0x20 && sa[1] == family) {
          here = true;
          for (size_t k = 0; k < alen; k++) here = here && sa[addr_at + k] == e.addr[k];
        }
        at += (static_cast<size_t>(sa[0]) + 7) & ~size_t{7};
      }
      if (!here) continue;
      seen = true;
      link = lo_link;
      version = m[2];
      index = At<uint16_t>(m, kIfamIndex);
    }
    Check(e.name, seen && version == kRtVersion && index == want_index && link, seen ? "index" : "not seen", index);
  }
  Sys(kClose, s.v);
}

// vfork and execve: the child is told apart by rdx; a Linux program (the
// stand-in for pfctl) runs untranslated, a BSD one (this probe) translated.
int Spawn(const char *path, const char *const *argv, const char *const *envp) {
  Ret v = Sys(kVfork);
  if (v.err) return -1000 - static_cast<int>(v.v);
  if (v.v2 != 0) {
    Sys(kExecve, reinterpret_cast<long>(path), reinterpret_cast<long>(argv), reinterpret_cast<long>(envp));
    Sys(kExit, 127);
  }
  int status = -1;
  Ret w = Sys(kWait4, v.v, reinterpret_cast<long>(&status), 0, 0);
  if (w.err || w.v != v.v) return -2000;
  return status;
}

// fork and vfork: the child leaves the call with the registers its parent
// entered with, as the parent does (a vfork wrapper may keep its return
// address in one of them); rdx 1 tells it apart. The child's status is
// 0 when all five argument registers were kept, 1 when not.
int ForkKeepsRegisters(long nr) {
  register long r10 __asm__("r10") = 0x1010;
  register long r8 __asm__("r8") = 0x0808;
  register long r9 __asm__("r9") = 0x0909;
  long rax = nr, rdx = 0, rdi = 0xd1d1, rsi = 0x5151;
  unsigned char cf;
  __asm__ volatile("syscall\n\tsetc %2"
                   : "+a"(rax), "+d"(rdx), "=q"(cf), "+D"(rdi), "+S"(rsi), "+r"(r10), "+r"(r8), "+r"(r9)
                   :
                   : "rcx", "r11", "memory", "cc");
  bool kept = rdi == 0xd1d1 && rsi == 0x5151 && r10 == 0x1010 && r8 == 0x0808 && r9 == 0x0909;
  if (cf) return -1000 - static_cast<int>(rax);
  if (rdx != 0) Sys(kExit, kept ? 0 : 1);
  if (!kept) return -3000;
  int status = -1;
  Ret w = Sys(kWait4, rax, reinterpret_cast<long>(&status), 0, 0);
  if (w.err || w.v != rax) return -2000;
  return status;
}

void Exec(const char *self, const char *dir, const char *standin) {
  int kept = ForkKeepsRegisters(kFork);
  Check("a fork child keeps the argument registers", kept == 0, "status", kept);
  kept = ForkKeepsRegisters(kVfork);
  Check("a vfork child keeps the argument registers", kept == 0, "status", kept);
  char record[256], env[300];
  Cat(record, dir, "/standin.args");
  Cat(env, "STANDIN_RECORD=", record);
  const char *argv[] = {standin, "-t", "badhosts", "-T", "add", "192.0.2.1", nullptr};
  const char *envp[] = {env, nullptr};
  int status = Spawn(standin, argv, envp);
  Check("vfork execve of a Linux program", status == 0, "status", status);
  Ret fd = Sys(kOpen, reinterpret_cast<long>(record), kORdonly);
  char got[128] = {};
  Sys(kRead, fd.v, reinterpret_cast<long>(got), sizeof got - 1);
  Sys(kClose, fd.v);
  Check("the Linux program got its arguments", Eq(got, "-t badhosts -T add 192.0.2.1\n"), got);
  const char *again[] = {self, "echo", "one", "two", nullptr};
  status = Spawn(self, again, envp);
  Check("execve of a BSD program", status == (7 << 8), "status", status);
#ifndef PROBE_NETBSD
  const char *thread[] = {self, "thread-exec", nullptr};
  status = Spawn(self, thread, envp);
  Check("execve from a second thread", status == (7 << 8), "status", status);
#endif
  const char *via_shell[] = {"/bin/sh", "-c", "exec \"$0\" echo via a shell", self, nullptr};
  status = Spawn("/bin/sh", via_shell, envp);
  Check("a BSD program started by a Linux one is translated", status == (7 << 8), "status", status);
}

// The path calls, in a directory of their own, each checked by what stat
// sees after it: umask, mkdir, chdir and fchdir (relative names), fsync,
// fdatasync, link, linkat, rename, renameat, access, symlink, readlink,
// lchown, fchownat, fchmodat, unlinkat (AT_REMOVEDIR too); NetBSD's
// __stat50 and __lstat50. AT_SYMLINK_NOFOLLOW 0x200, AT_REMOVEDIR 0x800
// on both (bsd-abi.md section 5); S_IFLNK 0120000; R_OK 4.
constexpr long kAtSymlinkNofollow = 0x200, kAtRemovedir = 0x800;

uint64_t StatField(const unsigned char *st, size_t at, size_t width) {
  if (width == 2) return At<uint16_t>(st, at);
  if (width == 4) return At<uint32_t>(st, at);
  return At<uint64_t>(st, at);
}

// fstatat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW) into st; false when it fails.
bool Lstat(const char *path, unsigned char *st) {
  memset(st, 0, 224);
  return !Sys(kFstatat, kAtFdcwd, reinterpret_cast<long>(path), reinterpret_cast<long>(st), kAtSymlinkNofollow).err;
}
uint64_t ModeOf(const unsigned char *st) { return StatField(st, kStMode, kStModeWidth); }
uint64_t NlinkOf(const unsigned char *st) { return StatField(st, kStNlink, kStNlinkWidth); }

void PathCalls(const char *dir, long euid) {
  char base[256];
  Cat(base, dir, "/calls");
  unsigned char st[224];
  Ret um = Sys(kUmask, 027);
  Ret um2 = Sys(kUmask, 022);
  Check("umask gives the old mask", !um.err && !um2.err && um2.v == 027, "old", um2.v);
  Check("mkdir", !Sys(kMkdir, P(base), 0755).err && Lstat(base, st) && (ModeOf(st) & 0170000) == 0040000, "mkdir");
  Ret top = Sys(kOpen, P(dir), kORdonly | kODirectory);
  Ret cwd = Sys(kOpen, P("."), kORdonly | kODirectory);
  Check("chdir", !Sys(kChdir, P(base)).err, "chdir");
  Ret f = Sys(kOpen, P("f"), kOWronly | kOCreat, 0666);
  Sys(kWrite, f.v, P("abc"), 3);
  Check("fsync", !Sys(kFsync, f.v).err, "fsync");
  Check("fdatasync", !Sys(kFdatasync, f.v).err, "fdatasync");
  Sys(kClose, f.v);
  Check("a relative name after chdir, made under the umask", !f.err && Lstat("f", st) && (ModeOf(st) & 0777) == 0644,
        "mode", static_cast<long>(ModeOf(st)));
  Check("link", !Sys(kLink, P("f"), P("g")).err && Lstat("f", st) && NlinkOf(st) == 2, "nlink",
        static_cast<long>(NlinkOf(st)));
  Check("linkat", !Sys(kLinkat, kAtFdcwd, P("f"), kAtFdcwd, P("h"), 0).err && Lstat("h", st) && NlinkOf(st) == 3,
        "nlink", static_cast<long>(NlinkOf(st)));
  Check("rename", !Sys(kRename, P("g"), P("g2")).err && Lstat("g2", st) && !Lstat("g", st), "rename");
  Check("renameat to a directory descriptor", !Sys(kRenameat, kAtFdcwd, P("g2"), top.v, P("calls/g3")).err &&
        Lstat("g3", st), "renameat");
  Check("access", !Sys(kAccess, P("g3"), 4).err, "access");
  Check("symlink", !Sys(kSymlink, P("f"), P("s")).err && Lstat("s", st) && (ModeOf(st) & 0170000) == 0120000,
        "mode", static_cast<long>(ModeOf(st)));
  char target[64] = {};
  Ret rl = Sys(kReadlink, P("s"), P(target), sizeof target);
  Check("readlink", !rl.err && rl.v == 1 && target[0] == 'f', "length", rl.v);
  Check("lchown", !Sys(kLchown, P("s"), euid, -1).err, "lchown");
  Check("fchownat AT_SYMLINK_NOFOLLOW", !Sys(kFchownat, kAtFdcwd, P("s"), euid, -1, kAtSymlinkNofollow).err,
        "fchownat");
  Check("fchmodat", !Sys(kFchmodat, kAtFdcwd, P("f"), 0600, 0).err && Lstat("f", st) && (ModeOf(st) & 0777) == 0600,
        "mode", static_cast<long>(ModeOf(st)));
#ifdef PROBE_NETBSD
  memset(st, 0, sizeof st);
  Ret sf = Sys(kStat, P("s"), P(st));
  Check("__stat50 follows the link", !sf.err && (ModeOf(st) & 0170000) == 0100000 && At<int64_t>(st, 112) == 3,
        "size", At<int64_t>(st, 112));
  memset(st, 0, sizeof st);
  Ret sl = Sys(kLstat, P("s"), P(st));
  Check("__lstat50 does not", !sl.err && (ModeOf(st) & 0170000) == 0120000, "mode", static_cast<long>(ModeOf(st)));
#endif
  Check("unlinkat AT_REMOVEDIR", !Sys(kMkdir, P("sub"), 0700).err &&
        !Sys(kUnlinkat, kAtFdcwd, P("sub"), kAtRemovedir).err && !Lstat("sub", st), "unlinkat");
  Check("unlinkat", !Sys(kUnlinkat, kAtFdcwd, P("h"), 0).err && !Lstat("h", st), "unlinkat");
  Check("fchdir", !Sys(kFchdir, top.v).err && Lstat("calls/f", st), "fchdir");
  // Each call on a name that is not there: ENOENT (2) with the carry flag.
  const long m = P("calls/missing"), m2 = P("calls/missing2");
  char buf[8];
  const struct {
    const char *name;
    long nr, a, b, c, d, e;
  } missing[] = {
      {"open", kOpen, m, kORdonly, 0, 0, 0},
      {"access", kAccess, m, 0, 0, 0, 0},
      {"chdir", kChdir, m, 0, 0, 0, 0},
      {"readlink", kReadlink, m, P(buf), sizeof buf, 0, 0},
      {"unlink", kUnlink, m, 0, 0, 0, 0},
      {"rmdir", kRmdir, m, 0, 0, 0, 0},
      {"rename", kRename, m, m2, 0, 0, 0},
      {"renameat", kRenameat, kAtFdcwd, m, kAtFdcwd, m2, 0},
      {"link", kLink, m, m2, 0, 0, 0},
      {"linkat", kLinkat, kAtFdcwd, m, kAtFdcwd, m2, 0},
      {"lchown", kLchown, m, euid, -1, 0, 0},
      {"fchownat", kFchownat, kAtFdcwd, m, euid, -1, 0},
      {"fchmodat", kFchmodat, kAtFdcwd, m, 0600, 0, 0},
      {"unlinkat", kUnlinkat, kAtFdcwd, m, 0, 0, 0},
      {"fstatat", kFstatat, kAtFdcwd, m, P(st), 0, 0},
#ifdef PROBE_NETBSD
      {"__stat50", kStat, m, P(st), 0, 0, 0},
      {"__lstat50", kLstat, m, P(st), 0, 0, 0},
#endif
  };
  for (const auto &row : missing) {
    Ret r = Sys(row.nr, row.a, row.b, row.c, row.d, row.e);
    char name[96];
    Cat(name, row.name, " of a missing name: ENOENT");
    Check(name, r.err && r.v == kENOENT, "errno", r.err ? r.v : -1);
  }
  Sys(kUnlink, P("calls/f"));
  Sys(kUnlink, P("calls/g3"));
  Sys(kUnlink, P("calls/s"));
  Check("rmdir", !Sys(kRmdir, P(base)).err && !Lstat(base, st), "rmdir");
  Sys(kClose, top.v);
  Sys(kFchdir, cwd.v);  // back where the relative names of the later checks start
  Sys(kClose, cwd.v);
}

// A Linux program started the way the daemon starts pfctl (vfork, then
// execve with the environment given), its standard output into a pipe
// (pipe2, and dup2 in the child): what it wrote, and its status.
long Capture(const char *path, const char *const *argv, const char *const *envp, char *out, long room, int *status) {
  int32_t p[2];
  *status = -1;
  if (Sys(kPipe2, P(p), 0).err) return -1;
  Ret v = Sys(kVfork);
  if (v.err) return -2;
  if (v.v2 != 0) {
    if (Sys(kDup2, p[1], 1).err) Sys(kExit, 126);
    Sys(kExecve, P(path), reinterpret_cast<long>(argv), reinterpret_cast<long>(envp));
    Sys(kExit, 127);
  }
  Sys(kClose, p[1]);
  long n = 0;
  for (int i = 0; i < 64 && n < room; i++) {
    Ret r = Sys(kRead, p[0], P(out + n), room - n);
    if (r.err || r.v <= 0) break;
    n += r.v;
  }
  Sys(kClose, p[0]);
  Sys(kWait4, v.v, P(status), 0, 0);
  return n;
}

void Environment() {
  const char *argv[] = {"/usr/bin/env", nullptr};
  const char *empty[] = {nullptr};
  const char *one[] = {"PROBE=1", nullptr};
  char out[256] = {};
  int status;
  long n = Capture(argv[0], argv, one, out, sizeof out - 1, &status);
  Check("pipe2, dup2 and vfork: the Linux program's output comes back", n == 8 && status == 0 && Eq(out, "PROBE=1\n"),
        "bytes", n);
  memset(out, 0, sizeof out);
  n = Capture(argv[0], argv, empty, out, sizeof out - 1, &status);
  Check("execve with an empty environment", n == 0 && status == 0, "bytes", n);
}

// sigaction's action for sig: a handler (SA_SIGINFO and flags), SIG_DFL
// 0 or SIG_IGN 1.
void SetAction(int sig, uint64_t handler, int32_t flags) {
  unsigned char act[32] = {};
  memcpy(act, &handler, 8);
  memcpy(act + kSaFlags, &flags, 4);
#ifdef PROBE_NETBSD
  Sys(kSigaction, sig, P(act), 0, reinterpret_cast<long>(SigTramp), 2);
#else
  Sys(kSigaction, sig, P(act), 0);
#endif
}
template <typename F> uint64_t Handler(F *f) { return reinterpret_cast<uint64_t>(f); }

// Each signal the daemon handles, sent with kill, reaches its handler as
// the BSD number with SI_USER and the sender's pid: SIGHUP 1, SIGINT 2,
// SIGPIPE 13, SIGTERM 15, SIGCHLD 20, SIGUSR1 30 (bsd-abi.md section 4).
// A write to a pipe without a reader: EPIPE (32) and SIGPIPE, or EPIPE
// alone with SIGPIPE ignored.
void SignalTable() {
  const struct {
    const char *name;
    int sig;
  } rows[] = {{"SIGHUP", 1}, {"SIGINT", 2}, {"SIGPIPE", 13}, {"SIGTERM", 15}, {"SIGCHLD", 20}, {"SIGUSR1", 30}};
  long me = Sys(kGetpid).v;
  for (const auto &row : rows) {
    SetAction(row.sig, Handler(OnUsr1), 0x40);
    g_usr1 = 0;
    g_code = -1;
    g_pid = 0;
    Sys(kKill, me, row.sig);
    SetAction(row.sig, 0, 0);
    char name[64];
    Cat(name, row.name, " sent with kill reaches its handler");
    Check(name, g_usr1 == row.sig && g_code == kSiUser && g_pid == me, "signal", g_usr1);
  }
  int32_t p[2];
  Sys(kPipe2, P(p), 0);
  Sys(kClose, p[0]);
  SetAction(13, Handler(OnUsr1), 0x40);
  g_usr1 = 0;
  Ret w = Sys(kWrite, p[1], P("x"), 1);
  Check("a write without a reader: EPIPE and SIGPIPE", w.err && w.v == 32 && g_usr1 == 13, "errno", w.v);
  SetAction(13, 1, 0);
  w = Sys(kWrite, p[1], P("x"), 1);
  Check("SIGPIPE ignored: EPIPE alone", w.err && w.v == 32, "errno", w.v);
  SetAction(13, 0, 0);
  Sys(kClose, p[1]);
}

#ifndef PROBE_NETBSD
// FreeBSD's sigreturn(417) called by the handler itself with the
// ucontext it was handed: back where the signal came, with the mask of
// before the handler (sigreturn(2)).
volatile int g_after_sigreturn = 0;
extern "C" void OnUsr1Sigreturn(int sig, void *, void *uc) {
  g_usr1 = sig;
  Sys(kSigreturn, reinterpret_cast<long>(uc));
  g_after_sigreturn = 1;  // not reached
}

void Sigreturn() {
  SetAction(30, Handler(OnUsr1Sigreturn), 0x40);
  g_usr1 = 0;
  Sys(kKill, Sys(kGetpid).v, 30);
  uint32_t mask[4] = {};
  Sys(kSigprocmask, 1, 0, P(mask));
  SetAction(30, 0, 0);
  Check("sigreturn from the handler", g_usr1 == 30 && g_after_sigreturn == 0 && !(mask[0] & (1u << 29)), "mask",
        mask[0]);
}
#endif

// poll: struct pollfd { int fd; short events, revents; }, POLLIN 1.
void Poll() {
  int32_t p[2];
  Sys(kPipe2, P(p), 0);
  struct {
    int32_t fd;
    int16_t events, revents;
  } pfd = {p[0], 1, 0};
  Ret none = Sys(kPoll, P(&pfd), 1, 0);
  Sys(kWrite, p[1], P("x"), 1);
  Ret one = Sys(kPoll, P(&pfd), 1, 1000);
  Check("poll", !none.err && none.v == 0 && !one.err && one.v == 1 && pfd.revents == 1, "ready", one.v);
  Sys(kClose, p[0]);
  Sys(kClose, p[1]);
}

// FreeBSD's closefrom(lowfd) (closefrom(2)), NetBSD's fcntl(lowfd,
// F_CLOSEM 10): the descriptors from lowfd up are closed (F_GETFD gives
// EBADF, 9), those below stay.
void Closefrom() {
  int32_t p[2];
  Sys(kPipe2, P(p), 0);
  long high = p[0] > p[1] ? p[0] : p[1], low = p[0] < p[1] ? p[0] : p[1];
  Ret d = Sys(kDup2, low, high + 5);
#ifdef PROBE_NETBSD
  Ret r = Sys(kFcntl, high, 10);
#else
  Ret r = Sys(kClosefrom, high);
#endif
  Ret gone = Sys(kFcntl, high, 1), gone2 = Sys(kFcntl, high + 5, 1), kept = Sys(kFcntl, low, 1);
  Check(kNetBsd ? "fcntl F_CLOSEM" : "closefrom", !d.err && !r.err && gone.err && gone.v == 9 && gone2.err &&
        !kept.err, "errno", gone.v);
  Sys(kClose, low);
}

void Setsid() {
  Ret f = Sys(kFork);
  if (f.v2 != 0) {
    Ret s = Sys(kSetsid);
    Sys(kExit, !s.err && s.v == Sys(kGetpid).v ? 0 : 1);
  }
  int status = -1;
  Sys(kWait4, f.v, P(&status), 0, 0);
  Check("setsid in a child: a session of its own", status == 0, "status", status);
}

// clock_nanosleep(clock, flags, rqtp, rmtp) answers with the error number
// as its value, the carry clear: 0, EINVAL (22) for a clock it does not
// know, EINTR (4) when a handler interrupts it. TIMER_ABSTIME 1.
int64_t Now() {
  int64_t t[2] = {};
  Sys(kClockGettime, kClockMonotonic, P(t));
  return t[0] * 1000000000L + t[1];
}

void ClockNanosleep() {
  const struct {
    const char *name;
    long clock, flags;
    bool absolute;
    long want;
    int64_t least;
  } rows[] = {
      {"clock_nanosleep relative", kClockMonotonic, 0, false, 0, 20000000},
      {"clock_nanosleep TIMER_ABSTIME", kClockMonotonic, 1, true, 0, 20000000},
      {"clock_nanosleep of an unknown clock: EINVAL as its value", 12345, 0, false, 22, 0},
  };
  for (const auto &row : rows) {
    int64_t start = Now();
    int64_t ns = 20000000 + (row.absolute ? start : 0);
    int64_t req[2] = {ns / 1000000000L, ns % 1000000000L};
    Ret r = Sys(kClockNanosleep, row.clock, row.flags, P(req), 0);
    int64_t slept = Now() - start;
    Check(row.name, !r.err && r.v == row.want && slept >= row.least, r.err ? "carry set" : "value", r.v);
  }
  SetAction(30, Handler(OnUsr1), 0x40);
  long me = Sys(kGetpid).v;
  g_usr1 = 0;
  Ret f = Sys(kFork);
  if (f.v2 != 0) {
    int64_t wait[2] = {0, 100 * 1000 * 1000};
    Sys(kNanosleep, P(wait), 0);
    Sys(kKill, me, 30);
    Sys(kExit, 0);
  }
  int64_t req[2] = {5, 0};
  Ret r = Sys(kClockNanosleep, kClockMonotonic, 0, P(req), 0);
  int status;
  Sys(kWait4, f.v, P(&status), 0, 0);
  SetAction(30, 0, 0);
  Check("clock_nanosleep interrupted: EINTR as its value", !r.err && r.v == 4 && g_usr1 == 30, "value", r.v);
}

// uname's sysctl names (sysctl(3)): CTL_KERN 1 with KERN_OSTYPE 1,
// KERN_OSRELEASE 2, KERN_VERSION 4, KERN_HOSTNAME 10; CTL_HW 6 with
// HW_MACHINE 1. Strings with their NUL; FreeBSD's name2oid {0, 3} too.
void Uname() {
  const struct {
    const char *name;
    int32_t oid[2];
    const char *want;
  } rows[] = {
      {"sysctl kern.ostype", {1, 1}, kNetBsd ? "NetBSD" : "FreeBSD"},
      {"sysctl kern.osrelease", {1, 2}, nullptr},
      {"sysctl kern.version", {1, 4}, nullptr},
      {"sysctl kern.hostname", {1, 10}, nullptr},
      {"sysctl hw.machine", {6, 1}, "amd64"},
  };
  for (const auto &row : rows) {
    char value[256] = {};
    uint64_t len = sizeof value;
    Ret r = Sys(kSysctl, P(row.oid), 2, P(value), P(&len),
                0, 0);
    Check(row.name, !r.err && len > 1 && len <= sizeof value && value[len - 1] == 0 && Len(value) == len - 1 &&
          (!row.want || Eq(value, row.want)), value, static_cast<long>(len));
  }
#ifndef PROBE_NETBSD
  int32_t query[2] = {0, 3}, oid[4] = {};
  uint64_t len = sizeof oid;
  Ret r = Sys(kSysctl, P(query), 2, P(oid),
              P(&len), P("kern.hostname"), 13);
  Check("sysctl name2oid kern.hostname", !r.err && len == 8 && oid[0] == 1 && oid[1] == 10, "len",
        static_cast<long>(len));
#endif
}

void Memory() {
  // MAP_ANON 0x1000 | MAP_PRIVATE 2, PROT_READ|PROT_WRITE.
  Ret m = Mmap(0, 8192, 3, 0x1000 | 2, -1, 0);
  Check("mmap MAP_ANON", !m.err, "errno", m.v);
  if (m.err) return;
  char *p = reinterpret_cast<char *>(m.v);
  p[0] = 'a';
  p[8191] = 'b';
  Check("mprotect", !Sys(kMprotect, m.v, 8192, 1).err && p[0] == 'a', "mprotect");
  Check("munmap", !Sys(kMunmap, m.v, 8192).err, "munmap");
}

void Time() {
  int64_t a[2] = {}, b[2] = {};
  Ret c = Sys(kClockGettime, kClockMonotonic, reinterpret_cast<long>(a));
  int64_t req[2] = {0, 20 * 1000 * 1000};
  Ret n = Sys(kNanosleep, reinterpret_cast<long>(req), 0);
  Sys(kClockGettime, kClockMonotonic, reinterpret_cast<long>(b));
  long ns = (b[0] - a[0]) * 1000000000L + (b[1] - a[1]);
  Check("clock_gettime CLOCK_MONOTONIC and nanosleep", !c.err && !n.err && ns >= 20000000, "slept ns", ns);
}

}  // namespace

#ifndef PROBE_NETBSD
// thr_new(struct thr_param *, size): start_func 0, arg 8, stack_base 16,
// stack_size 24, tls_base 32, tls_size 40, child_tid 48, parent_tid 56,
// flags 64, rtp 72 (thr_new(2)). The new thread execs: the whole process
// becomes the new program, as the leader's pid.
alignas(16) static char g_thread_stack[65536];
static void ThreadExec(void *arg) {
  char **argv = static_cast<char **>(arg);
  const char *again[] = {argv[0], "echo", "from", "a", "thread", nullptr};
  const char *envp[] = {nullptr};
  Sys(kExecve, reinterpret_cast<long>(argv[0]), reinterpret_cast<long>(again), reinterpret_cast<long>(envp));
  Sys(kExit, 126);
}

static int ThreadThenExec(char **argv) {
  long tid = 0;
  uint64_t param[13] = {};
  void (*start)(void *) = ThreadExec;
  memcpy(&param[0], &start, 8);
  param[1] = reinterpret_cast<uint64_t>(argv);
  param[2] = reinterpret_cast<uint64_t>(g_thread_stack);
  param[3] = sizeof g_thread_stack;
  param[6] = reinterpret_cast<uint64_t>(&tid);
  param[7] = reinterpret_cast<uint64_t>(&tid);
  if (Sys(455, reinterpret_cast<long>(param), sizeof param).err) return 125;
  int64_t wait[2] = {10, 0};
  Sys(kNanosleep, reinterpret_cast<long>(wait), 0);
  return 124;  // the exec should have ended this thread long before
}
#endif

namespace {

// What the program was handed at its first instruction, one fact a line,
// as values that do not change from run to run: the registers the kernel
// (or a loader) may set, where the argument block is, and whether the
// auxiliary vector's program headers are this program's own.
void OutFact(const char *name, long v) {
  Out(name);
  Out(" ");
  OutNum(v);
  Out("\n");
}
void OutWhere(const char *name, long v, long block) {
  Out(name);
  Out(v == block ? " block\n" : v == 0 ? " 0\n" : " other\n");
}
}  // namespace

extern "C" char _start[];

namespace {

int Handoff(long *block) {
  Out("argv0 ");
  Out(reinterpret_cast<const char *>(block[1]));
  Out("\n");
  OutFact("rcx", g_entry[0]);
  Out("rdx ");
  Out(g_entry[1] ? reinterpret_cast<const char *>(g_entry[1]) : "0");
  Out("\n");
  OutWhere("rdi", g_entry[2], reinterpret_cast<long>(block));
  OutWhere("rsp", g_entry[3], reinterpret_cast<long>(block));
  long *w = block + block[0] + 2;
  while (*w) w++;
  long phdr = 0, phent = 0, phnum = 0, entry = 0;
  const char *exec_path = 0;
  for (long *a = w + 1; a[0]; a += 2) {
    if (a[0] == 3) phdr = a[1];
    if (a[0] == 4) phent = a[1];
    if (a[0] == 5) phnum = a[1];
    if (a[0] == 9) entry = a[1];
    if (a[0] == (kNetBsd ? 2014 : 15)) exec_path = reinterpret_cast<const char *>(a[1]);
  }
  OutFact("phent", phent);
  // Ours when a PF_X PT_LOAD among them holds _start.
  bool own = false;
  for (long i = 0; phdr && phent == 56 && i < phnum; i++) {
    const unsigned char *ph = reinterpret_cast<const unsigned char *>(phdr) + i * 56;
    uint64_t vaddr = At<uint64_t>(ph, 16), memsz = At<uint64_t>(ph, 40);
    uint64_t start = reinterpret_cast<uint64_t>(_start);
    if (At<uint32_t>(ph, 0) == 1 && (At<uint32_t>(ph, 4) & 1) && vaddr <= start && start < vaddr + memsz) own = true;
  }
  Out(own ? "phdr own\n" : "phdr other\n");
  Out(entry == reinterpret_cast<long>(_start) ? "entry own\n" : "entry other\n");
  Out("execpath ");
  Out(exec_path ? exec_path : "(none)");
  Out("\n");
  return 0;
}

}  // namespace

extern "C" int ProbeMain(long *block) {
  long argc = block[0];
  char **argv = reinterpret_cast<char **>(block + 1);
  if (argc >= 2 && Eq(argv[1], "echo")) {
    for (long i = 2; i < argc; i++) {
      Out(argv[i]);
      Out(i + 1 < argc ? " " : "\n");
    }
    return 7;
  }
#ifndef PROBE_NETBSD
  if (argc == 2 && Eq(argv[1], "thread-exec")) return ThreadThenExec(argv);
#endif
  if (argc == 2 && Eq(argv[1], "handoff")) return Handoff(block);
  if (argc == 2 && Eq(argv[1], "wait")) {
    const int caught[] = {1, 2, 15, 30};
    for (int sig : caught) SetAction(sig, Handler(OnUsr1), 0x40);  // records the signal in g_usr1
    int32_t fds[2];
    Sys(kPipe2, reinterpret_cast<long>(fds), 0);
    Out("waiting\n");
    char c;
    Ret r = Sys(kRead, fds[0], reinterpret_cast<long>(&c), 1);
    return r.err && r.v == 4 ? g_usr1 : 1;
  }
  if (argc < 4) {
    Out("usage: freebsd_probe DIR EUID STANDIN [IP]\n");
    return 64;
  }
  long euid = 0;
  for (const char *p = argv[2]; *p; p++) euid = euid * 10 + (*p - '0');
  Check("getpid", Sys(kGetpid).v > 0, "pid");
  Check("geteuid", Sys(kGeteuid).v == euid, "euid", Sys(kGeteuid).v);
  Time();
  Memory();
  Files(argv[1], euid);
  Locks(argv[1]);
  Signals();
  ChildSignal();
  Interrupts();
  Kqueue();
  Datagrams(argv[1], euid);
  PathCalls(argv[1], euid);
  Environment();
  SignalTable();
#ifndef PROBE_NETBSD
  Sigreturn();
#endif
  Poll();
  Closefrom();
  Setsid();
  ClockNanosleep();
  Uname();
  if (argc >= 5) {
    bool v6 = false, veth = false;
    for (long i = 5; i < argc; i++) {
      if (Eq(argv[i], "ipv6")) v6 = true;
      if (Eq(argv[i], "veth")) veth = true;
    }
    int veth_index = 0;
    Ifconf(v6, veth, &veth_index);
    Route(argv[4], v6, veth_index);
  }
  Exec(argv[0], argv[1], argv[3]);
  return g_failures;
}
