// The Apple-silicon loader's own part: its entry from the C library, its
// system calls through the C library, and where its own image lies. The
// rest of zav-apple.c is the loader's core, put before this file by
// make_source.sh. The launcher compiles the file with cc on macOS; the
// same file built for Linux on aarch64 runs images there, which is how it
// is tested. Built with ZAV_NO_JUMP it stops short of the jump and prints
// what the program would get (a test on any processor); ZAV_PRETEND_MACOS
// takes the macOS road on another system.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__APPLE__) || defined(ZAV_PRETEND_MACOS)
#define ZAV_MACOS 1
#endif

#ifndef MAP_ANON
#define MAP_ANON MAP_ANONYMOUS
#endif
#ifndef MAP_NORESERVE
#define MAP_NORESERVE 0
#endif

static long Result(long r) { return r < 0 ? -(long)errno : r; }

long MapFilePrivateFixed(int os) {
  (void)os;
  return MAP_PRIVATE | MAP_FIXED;
}

long MapAnonPrivateFixed(int os) {
  (void)os;
  return MAP_ANON | MAP_PRIVATE | MAP_FIXED;
}

long MapReservation(int os) {
  (void)os;
  return MAP_ANON | MAP_PRIVATE | MAP_NORESERVE;
}

void SysExit(int status, int os) {
  (void)os;
  _exit(status);
}

long SysWrite(int fd, const void* buf, size_t len, int os) {
  (void)os;
  return Result(write(fd, buf, len));
}

long SysOpen(const char* path, int flags, int mode, int os) {
  (void)os;
  return Result(open(path, flags, mode));
}

long SysClose(int fd, int os) {
  (void)os;
  return Result(close(fd));
}

long SysAccess(const char* path, int mode, int os) {
  (void)os;
  return Result(access(path, mode));
}

long SysMprotect(uintptr_t addr, size_t len, int prot, int os) {
  (void)os;
  return Result(mprotect((void*)addr, len, prot));
}

long SysPread(int fd, void* buf, size_t len, long offset, int os) {
  (void)os;
  return Result(pread(fd, buf, len, (off_t)offset));
}

#ifdef ZAV_MACOS
// macOS on Apple silicon runs code from a file mapping only when the file
// carries a code signature, which the image does not. Segments are
// therefore copied into anonymous memory and then given their protection,
// which the kernel allows for a process without the hardened runtime;
// every one of them, so that the execute permission a later mprotect
// gives (after the bss wipe) meets anonymous memory too. Pages past the
// file's end stay zero, as a mapping shows them.
static long CopyIn(uintptr_t addr, size_t len, int prot, int fd, long offset) {
  void* m = mmap((void*)addr, len, PROT_READ | PROT_WRITE, MAP_ANON | MAP_PRIVATE | MAP_FIXED,
                 -1, 0);
  if (m == MAP_FAILED) return -(long)errno;
  size_t done = 0;
  while (done < len) {
    ssize_t got = pread(fd, (char*)m + done, len - done, (off_t)(offset + (long)done));
    if (got < 0) return -(long)errno;
    if (!got) break;
    done += (size_t)got;
  }
  if (mprotect(m, len, prot) < 0) return -(long)errno;
  return (long)m;
}
#endif

long SysMmap(uintptr_t addr, size_t len, int prot, long flags, int fd, long offset,
             int os) {
  (void)os;
#ifdef ZAV_PAGE_SIZE
  // A kernel with these pages maps whole ones; one with smaller pages
  // standing in for it is asked for the same.
  len = (len + ZAV_PAGE_SIZE - 1) & ~(size_t)(ZAV_PAGE_SIZE - 1);
#endif
#ifdef ZAV_MACOS
  if (fd >= 0) return CopyIn(addr, len, prot, fd, offset);
#endif
  void* m = mmap((void*)addr, len, prot, (int)flags, fd, (off_t)offset);
  return m == MAP_FAILED ? -(long)errno : (long)m;
}

long SysMsyscall(uintptr_t addr, size_t len, int os) {
  (void)addr;
  (void)len;
  (void)os;
  return 0;
}

// The loader's own image, which no segment may cover.
//
// On macOS: the extent of the segments that a Mach-O header at mh names,
// as mapped (every segment with any protection, so not __PAGEZERO), moved
// by the distance between the header's place and the address of the
// segment that maps the file's start.
typedef struct MachSegment {
  uint32_t cmd, cmdsize;
  char segname[16];
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t maxprot, initprot, nsects, flags;
} MachSegment;

// Needed by the program on macOS and by the test build's --macho-range.
#if defined(__APPLE__) || defined(ZAV_NO_JUMP)
static void MachoRange(const char* mh, uintptr_t* lo, uintptr_t* hi) {
  uint32_t ncmds;
  __builtin_memcpy(&ncmds, mh + 16, 4);
  const char* c = mh + 32;  // after the 64-bit header
  uintptr_t text = 0, low = ~(uintptr_t)0, high = 0;
  for (uint32_t i = 0; i < ncmds; ++i) {
    MachSegment s;
    __builtin_memcpy(&s, c, sizeof(s));
    if (s.cmd == 0x19 && s.initprot) {  // LC_SEGMENT_64
      if (!s.fileoff && s.filesize) text = s.vmaddr;
      if (s.vmaddr < low) low = s.vmaddr;
      if (s.vmaddr + s.vmsize > high) high = s.vmaddr + s.vmsize;
    }
    c += s.cmdsize;
  }
  uintptr_t slide = (uintptr_t)mh - text;
  *lo = low + slide;
  *hi = high + slide;
}
#endif

#ifdef __APPLE__
// The header of the program itself, where the kernel mapped it.
extern const char _mh_execute_header[];

static void ImageRange(uintptr_t* lo, uintptr_t* hi) { MachoRange(_mh_execute_header, lo, hi); }
#else
// The linker's marks around the program's image.
extern char __executable_start[], _end[];

static void ImageRange(uintptr_t* lo, uintptr_t* hi) {
  *lo = (uintptr_t)__executable_start;
  *hi = (uintptr_t)_end;
}
#endif

uintptr_t LoaderStart(void) {
  uintptr_t lo, hi;
  ImageRange(&lo, &hi);
  return lo;
}

uintptr_t LoaderEnd(void) {
  uintptr_t lo, hi;
  ImageRange(&lo, &hi);
  return hi;
}

#ifdef ZAV_NO_JUMP
// What the program would get, one line each, and the first bytes of the
// code at its entry, which show that the segments were mapped.
static void Line(const char* what, unsigned long v) {
  char num[24];
  char* p = num + sizeof(num);
  *--p = 0;
  do {
    *--p = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v);
  Print(1, 1, what, "=0x", p, "\n", (const char*)0);
}

void EnterProgram(long di, uintptr_t entry, const char* handoff, long os, long* sp) {
  (void)di;
  uint32_t code;
  __builtin_memcpy(&code, (const void*)entry, 4);
  Line("entry", entry);
  Line("code", code);
  Line("x1", (unsigned long)os);
  Print(1, 1, "x2=", handoff ? handoff : "(0)", "\n", (const char*)0);
  Line("argc", (unsigned long)sp[0]);
  for (long i = 0; i < sp[0]; ++i) {
    Print(1, 1, "argv=", (const char*)sp[1 + i], "\n", (const char*)0);
  }
  long* w = sp + sp[0] + 2;
  while (*w) ++w;
  unsigned long pairs = 0;
  for (++w; *w; w += 2) ++pairs;
  Line("auxv pairs", pairs);
  _exit(0);
}
#endif

int main(int argc, char** argv, char** envp) {
#ifdef ZAV_NO_JUMP
  // zav-apple --macho-range FILE OFFSET: the range MachoRange finds for
  // the Mach-O header at OFFSET of FILE, read to a page-aligned place.
  if (argc == 4 && !StrCmp(argv[1], "--macho-range")) {
    static char mh[65536] __attribute__((aligned(4096)));
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0 || pread(fd, mh, sizeof(mh), strtol(argv[3], 0, 0)) < 32) return 1;
    uintptr_t lo, hi;
    MachoRange(mh, &lo, &hi);
    Line("start-header", lo - (uintptr_t)mh);
    Line("end-header", hi - (uintptr_t)mh);
    return 0;
  }
#endif
  long envc = 0;
  while (envp[envc]) ++envc;
  // Linux puts its auxiliary vector after the environment; macOS puts
  // strings of its own there, so its program gets an empty vector.
  long* kauxv = (long*)(envp + envc + 1);
  long auxw = 0;
#ifndef ZAV_MACOS
  while (kauxv[auxw]) auxw += 2;
#endif
  // The argument block LoaderMain finds on the stack of a loader that the
  // kernel starts: argc, argv, 0, the environment, 0, the vector, 0 0.
  long words = 1 + argc + 1 + envc + 1 + auxw + 2;
  long* block = (long*)__builtin_alloca((size_t)words * sizeof(long));
  long* w = block;
  *w++ = argc;
  for (long i = 0; i < argc; ++i) *w++ = (long)argv[i];
  *w++ = 0;
  for (long i = 0; i < envc; ++i) *w++ = (long)envp[i];
  *w++ = 0;
  for (long i = 0; i < auxw; ++i) *w++ = kauxv[i];
  *w++ = 0;
  *w = 0;

  HostFacts h;
#ifdef ZAV_MACOS
  RecognizeHost(0, block, kHostMacos, &h);
  h.os = kHostMacos;
#else
  RecognizeHost(0, block, 0, &h);
  h.os = kHostLinux;
#endif
#ifdef ZAV_PAGE_SIZE
  h.pagesz = ZAV_PAGE_SIZE;  // a test's stand-in for the 16 KiB pages of Apple silicon
#else
  h.pagesz = sysconf(_SC_PAGESIZE);
#endif
  RunLoader(&h);
}
