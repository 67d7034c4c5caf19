// Checking a candidate ELF header, tidying its program headers, mapping
// its segments from the file and entering the program.
//
// Rejections that say "this is not our kind of file" or "its headers
// can't be read" are returned, so the header scan can try the next
// candidate; a header that claims to be an x86-64 program but is
// malformed, or a failure once mapping has begun, ends the loader.

#include "loader/tryelf.h"

#include "loader/print.h"
#include "loader/sys.h"

namespace {

uintptr_t PageStart(uintptr_t x, uintptr_t pg) { return x & -pg; }
uintptr_t PageOffset(uintptr_t x, uintptr_t pg) { return x & (pg - 1); }
uintptr_t PageAlign(uintptr_t x, uintptr_t pg) { return (x + pg - 1) & -pg; }

bool Overlaps(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return (a > c ? a : c) < (b < d ? b : d);
}

int ProtOf(uint32_t flags) {
  return (flags & kPfR ? kProtRead : 0) | (flags & kPfW ? kProtWrite : 0) |
         (flags & kPfX ? kProtExec : 0);
}

void RemovePhdr(ElfEhdr* e, ElfPhdr* p, unsigned i) {
  MoveBytes(p + i, p + i + 1, (e->e_phnum - i - 1) * sizeof(ElfPhdr));
  --e->e_phnum;
}

void MaxEnd(uintptr_t* top, uintptr_t end) {
  if (end > *top) *top = end;
}

uint32_t Word(const char* at) {
  uint32_t v;
  __builtin_memcpy(&v, at, 4);
  return v;
}

// Stack the loader may still use below the frame that checks the
// segments: the calls down to its error line (Print's 512-byte buffer and
// a few small frames) fit in it.
constexpr uintptr_t kStackSlack = 4096;

// The stack memory the loader still needs when it enters the program:
// from below its own frames up to the top of what the program's argument
// block and the loader record point at (argument and environment strings,
// the path, the program headers). A fixed segment mapped over it would
// crash the loader or the program's first instruction.
void LoaderStack(long* block, const char* path, const ElfPhdr* p, uintptr_t pg,
                 uintptr_t* lo, uintptr_t* hi) {
  uintptr_t below = (uintptr_t)__builtin_frame_address(0) - kStackSlack;
#ifndef ZAV_HOSTED
  // The kernel keeps a gap between a stack and the mapping below it and
  // won't grow the stack into it, so a segment mapped right below would
  // leave the loader's error path without stack. Growing it now makes
  // that room ours.
  *(volatile char*)below = 0;
#endif
  *lo = PageStart(below, pg);
  uintptr_t top = (uintptr_t)p + sizeof(ElfPhdrBuf);
  MaxEnd(&top, (uintptr_t)path + StrLen(path) + 1);
  long* w = block + 1;
  for (int list = 0; list < 2; ++list) {  // argv, then the environment
    for (; *w; ++w) MaxEnd(&top, (uintptr_t)*w + StrLen((const char*)*w) + 1);
    ++w;
  }
  while (*w) w += 2;  // auxiliary pairs up to the terminating type
  MaxEnd(&top, (uintptr_t)(w + 2));
  *hi = PageAlign(top, pg);
}

// What the checks leave for the mapping.
struct LoadFacts {
  uintptr_t highest;      // largest p_vaddr + p_memsz, not rounded
  uintptr_t file_end;     // largest p_offset + p_filesz
  uintptr_t exec_vaddr;   // p_vaddr and p_filesz of the last PF_X load
  uintptr_t exec_filesz;
};

// Every rule a PT_LOAD must meet, in header order, before anything is
// mapped; each failure ends the loader. Addresses are the ones written in
// the headers, before any load base.
void CheckLoads(const char* path, long* block, const ElfEhdr* e, const ElfPhdr* p,
                uintptr_t pg, int os, LoadFacts* f) {
  uintptr_t stack_lo, stack_hi;
  LoaderStack(block, path, p, pg, &stack_lo, &stack_hi);
  *f = LoadFacts{0, 0, 0, 0};
  bool entry_found = false;
  for (unsigned i = 0; i < e->e_phnum; ++i) {
    const ElfPhdr* s = p + i;
    if (s->p_type != kPtLoad) continue;
    if (s->p_filesz > s->p_memsz) Pexit(os, path, 0, "ELF p_filesz exceeds p_memsz");
    if (PageOffset(s->p_vaddr ^ s->p_offset, pg)) {
      Pexit(os, path, 0, "ELF p_vaddr incongruent w/ p_offset modulo AT_PAGESZ");
    }
    uintptr_t vend = s->p_vaddr + s->p_memsz;
    if (vend < s->p_vaddr || vend + (pg - 1) < s->p_vaddr) {
      Pexit(os, path, 0, "ELF p_vaddr + p_memsz overflow");
    }
    uintptr_t fend = s->p_offset + s->p_filesz;
    if (fend < s->p_offset || fend + (pg - 1) < s->p_offset) {
      Pexit(os, path, 0, "ELF p_offset + p_filesz overflow");
    }
    uintptr_t a = PageStart(s->p_vaddr, pg);
    uintptr_t b = PageAlign(vend, pg);
    if (Overlaps(a, b, kLoaderStart, LoaderEnd())) {
      Pexit(os, path, 0, "ELF segments overlap your ZAV loader");
    }
    // A position-independent program goes where the kernel finds room,
    // which is never on the stack; fixed addresses are checked.
    if (e->e_type == kEtExec && Overlaps(a, b, stack_lo, stack_hi)) {
      Pexit(os, path, 0, "ELF segments overlap your ZAV loader's stack");
    }
    for (unsigned j = i + 1; j < e->e_phnum; ++j) {
      const ElfPhdr* t = p + j;
      if (t->p_type != kPtLoad) continue;
      if (Overlaps(a, b, PageStart(t->p_vaddr, pg), PageAlign(t->p_vaddr + t->p_memsz, pg))) {
        Pexit(os, path, 0, "ELF segments overlap each others virtual memory");
      }
    }
    if (s->p_flags & kPfX) {
      f->exec_vaddr = s->p_vaddr;
      f->exec_filesz = s->p_filesz;
      if (s->p_vaddr <= e->e_entry && e->e_entry < vend) entry_found = true;
    }
    MaxEnd(&f->highest, vend);
    MaxEnd(&f->file_end, fend);
  }
  if (!entry_found) Pexit(os, path, 0, "ELF entrypoint not found in PT_LOAD with PF_X");
}

// The bss bytes that share the last file page: the kernel shows the file's
// bytes there, and the program expects zeros.
void ZeroBss(char* at, uintptr_t n) {
  for (uintptr_t k = 0; k < n; ++k) at[k] = 0;
}

// Maps one checked PT_LOAD at base + its address; failures end the loader.
void MapLoad(const char* path, int fd, const ElfPhdr* s, uintptr_t base, uintptr_t pg,
             int os) {
  int prot = ProtOf(s->p_flags);
  uintptr_t start = base + PageStart(s->p_vaddr, pg);
  uintptr_t skew = PageOffset(s->p_vaddr, pg);
  if (!s->p_filesz) {
    long r = SysMmap(start, skew + s->p_memsz, prot, MapAnonPrivateFixed(os), -1, 0, os);
    if (r < 0) Pexit(os, path, r, "bss mmap");
    return;
  }
  uintptr_t a = s->p_vaddr + s->p_filesz;  // end of the file bytes
  uintptr_t b = PageAlign(a, pg);
  uintptr_t c = s->p_vaddr + s->p_memsz;  // end of the segment
  uintptr_t wipe = s->p_memsz - s->p_filesz;
  if (b - a < wipe) wipe = b - a;
  // Clearing the shared page needs it writable for a moment.
  int prot1 = prot;
  if (wipe && !(prot & kProtWrite)) prot1 = kProtRead | kProtWrite;
  long r = SysMmap(start, skew + s->p_filesz, prot1, MapFilePrivateFixed(os), fd,
                   (long)PageStart(s->p_offset, pg), os);
  if (r < 0) Pexit(os, path, r, "prog mmap");
  // The page holding the last file byte is backed (Spawn checked that the
  // file reaches it), so this touches no page past the file's end.
  ZeroBss((char*)(base + a), wipe);
  if (prot1 != prot) {
    r = SysMprotect(start, skew + s->p_filesz, prot, os);
    if (r < 0) Pexit(os, path, r, "prog mprotect");
  }
  if (b < c) {
    r = SysMmap(base + b, c - b, prot, MapAnonPrivateFixed(os), -1, 0, os);
    if (r < 0) Pexit(os, path, r, "extra bss mmap");
  }
}

// A page of a file mapping that lies wholly past the file's end raises
// SIGBUS when touched: in the bss wipe, or in the program. One byte read
// at the furthest segment end shows that every page the segments map from
// the file is backed; a cut file gets an error line instead, before
// anything is mapped. One system call, the same on every host, where the
// file's size would need each host's own stat layout.
void CheckFileReachesSegments(const char* path, int fd, uintptr_t file_end, int os) {
  if (!file_end) return;
  char last;
  long r = 0;  // an offset beyond any file size reads nothing
  if (file_end - 1 <= (uintptr_t)__LONG_MAX__) {
    r = SysPread(fd, &last, 1, (long)(file_end - 1), os);
  }
  if (r < 0) Pexit(os, path, r, "read");
  if (r != 1) Pexit(os, path, 0, "ELF segments extend past the end of the file");
}

// True when one of the PT_NOTE ranges, read from the first head bytes of
// the file in buf, holds a note named "ZAV": the loader's mark, as its own
// file and every image carry it. The name alone decides; an 8-byte aligned
// range (as the linker makes for properties) pads names and descriptors
// to 8.
bool HasZavNote(const ElfEhdr* e, const ElfPhdr* p, const char* buf, size_t head) {
  for (unsigned i = 0; i < e->e_phnum; ++i) {
    const ElfPhdr* s = p + i;
    if (s->p_type != kPtNote || s->p_offset > head || s->p_filesz > head - s->p_offset) {
      continue;
    }
    uint64_t align = s->p_align == 8 ? 8 : 4;
    const char* n = buf + s->p_offset;
    uint64_t left = s->p_filesz;
    while (left >= 16) {
      uint64_t namesz = Word(n), descsz = Word(n + 4);
      if (namesz == 4 && n[12] == 'Z' && n[13] == 'A' && n[14] == 'V' && !n[15]) return true;
      uint64_t desc = (12 + namesz + align - 1) & -align;
      uint64_t size = (desc + descsz + align - 1) & -align;
      if (size > left) break;
      n += size;
      left -= size;
    }
  }
  return false;
}

}  // namespace

const char* TryElf(ElfPhdrBuf* phdrs, ElfEhdrBuf* header, size_t head, const char* path,
                   int fd, long* block, long* auxv, long pagesz, int os) {
  uintptr_t pg = pagesz ? (uintptr_t)pagesz : 4096;
  if (pg & (pg - 1)) Pexit(os, path, 0, "AT_PAGESZ isn't two power");
  ElfEhdr* e = &header->ehdr;
  if (e->e_ident[0] != 0x7f || e->e_ident[1] != 'E' || e->e_ident[2] != 'L' ||
      e->e_ident[3] != 'F') {
    return "didn't embed ELF magic";
  }
  if (e->e_ident[4] == kElfClass32) return "32-bit ELF isn't supported";
  if (e->e_type != kEtExec && e->e_type != kEtDyn) return "ELF not ET_EXEC or ET_DYN";
  if (e->e_machine != kEmX8664) return "couldn't find ELF header with x86-64 machine type";
  if (e->e_phentsize != sizeof(ElfPhdr)) Pexit(os, path, 0, "e_phentsize is wrong");
  size_t want = (size_t)e->e_phnum * sizeof(ElfPhdr);
  if (want > sizeof(ElfPhdrBuf)) Pexit(os, path, 0, "too many ELF program headers");
  // No headers means nothing to read, wherever e_phoff points.
  long got = want ? SysPread(fd, phdrs->buf, want, (long)e->e_phoff, os) : 0;
  if (got < 0) return "failed to read ELF program headers";
  if ((size_t)got != want) return "truncated read of ELF program headers";

  ElfPhdr* p = phdrs->phdr;
  for (unsigned i = 0; i < e->e_phnum; ++i) {
    if (p[i].p_type == kPtInterp) return "ELF has PT_INTERP which isn't supported";
    if (p[i].p_type == kPtDynamic) return "ELF has PT_DYNAMIC which isn't supported";
  }
  const char* handoff = !head || HasZavNote(e, p, header->buf, head) ? path : nullptr;

  // From here on the header is ours: nothing above has changed anything
  // the caller hands to the next candidate.
  for (unsigned i = 0; i < e->e_phnum;) {
    if (p[i].p_type == kPtLoad && !p[i].p_memsz) {
      RemovePhdr(e, p, i);
    } else {
      ++i;
    }
  }

  // A segment that starts in the page where the previous one ends (or the
  // next) becomes one mapping, in the file and in memory alike.
  const uint32_t rwx = kPfR | kPfW | kPfX;
  for (unsigned i = 0; i + 1 < e->e_phnum;) {
    ElfPhdr* a = p + i;
    ElfPhdr* b = p + i + 1;
    if (a->p_type == kPtLoad && b->p_type == kPtLoad &&
        (a->p_flags & rwx) == (b->p_flags & rwx) &&
        PageAlign(a->p_offset + a->p_filesz, pg) - PageStart(b->p_offset, pg) <= pg &&
        PageAlign(a->p_vaddr + a->p_memsz, pg) - PageStart(b->p_vaddr, pg) <= pg) {
      a->p_filesz = b->p_offset + b->p_filesz - a->p_offset;
      a->p_memsz = b->p_vaddr + b->p_memsz - a->p_vaddr;
      RemovePhdr(e, p, i + 1);
    } else {
      ++i;
    }
  }

  for (long* a = auxv; a[0] != kAtNull; a += 2) {
    if (a[0] == kAtPhdr) a[1] = (long)p;
    if (a[0] == kAtPhent) a[1] = e->e_phentsize;
    if (a[0] == kAtPhnum) a[1] = e->e_phnum;
  }

  Spawn(path, handoff, fd, block, e, p, pg, os);
}

void Spawn(const char* path, const char* handoff, int fd, long* block, ElfEhdr* e, ElfPhdr* p,
           uintptr_t pg, int os) {
  LoadFacts f;
  CheckLoads(path, block, e, p, pg, os, &f);
  CheckFileReachesSegments(path, fd, f.file_end, os);

  uintptr_t base = 0;
  if (e->e_type == kEtDyn) {
    long r = SysMmap(0, f.highest, 0, MapReservation(os), -1, 0, os);
    if (r < 0) Pexit(os, path, r, "pie mmap");
    if (PageOffset((uintptr_t)r, pg)) Pexit(os, path, 0, "OS mmap incongruent w/ AT_PAGESZ");
    base = (uintptr_t)r;
  }
  for (unsigned i = 0; i < e->e_phnum; ++i) {
    if (p[i].p_type == kPtLoad) MapLoad(path, fd, p + i, base, pg, os);
  }

  SysClose(fd, os);
  // OpenBSD only lets system calls come from the range registered here.
  if (os == kHostOpenbsd) SysMsyscall(base + f.exec_vaddr, f.exec_filesz, os);
  EnterProgram(os == kHostFreebsd ? (long)block : 0, base + e->e_entry, handoff, os, block);
}
