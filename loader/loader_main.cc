// LoaderMain: host recognition, the command-line forms, the program's new
// argument block, lookup, the read of the file's head and the choice
// between a zav image and a plain ELF file.
//
// Every program is entered as the kernel enters it (rsp at the argument
// block, the registers cleared), except that rcx holds the host OS code
// and, for a program of ours alone, rdx holds the path of its file. rdx
// has a meaning at process entry: a function for the C library's start to
// register with atexit, which the kernel sets to 0. So a program that
// carries nothing of ours gets rdx = 0, and a path only goes to
//  - a program started from a zav image's header statement: images are
//    made only of programs linked with the run time's entry stub, which
//    saves rdx and clears it before the C library's start;
//  - a plain ELF file whose PT_NOTE ranges hold a note named "ZAV" within
//    the file's first 8192 bytes (the head read below, so the test costs
//    no system call). The image's own tables carry its "ZAV" version note,
//    so an assimilated image started through zav has one, and the entry
//    stub adds the same note to the program's own file.
// No other program carries a note of that name, so none gets a path it
// would take for a function.
//
// On aarch64 (the loader zav-aarch64 and the Apple-silicon loader built
// from zav-apple.c) the same rule holds with these registers: sp at the
// argument block; x0 = 0 always, since the C library's start takes x0 as
// the function to register with atexit, which the kernel sets to 0;
// x1 = the host OS code (1 Linux, 8 macOS); x2 = the path of the program's
// file for a program of ours, 0 for every other; x16 = the entry address,
// which the jump goes through; every other general register 0. A program
// the kernel starts itself sees x1 = x2 = 0.
//
// Everything lives on the stack, placed from high to low: the kernel's
// block, RunLoader's frame with the ZavLoader record, the program's argument
// block, the header buffer. The program's stack grows down from its block
// over the header buffer and never reaches the record.

#include "loader/loader_main.h"

#include "loader/host.h"
#include "loader/print.h"
#include "loader/scan.h"
#include "loader/sys.h"
#include "loader/tryelf.h"
#include "dropmoat/version.h"

static const char kUsage[] =
    "NAME\n"
    "\n"
    "  zav " DROPMOAT_VERSION ", the loader of zav images of format 1.10\n"
    "  Copyright 2026 the dropmoat authors\n"
    "  https://dropmoat.example.org/zav\n"
    "\n"
    "USAGE\n"
    "\n"
    "  zav   PROG [ARGV1,ARGV2,...]\n"
    "  zav - PROG [ARGV0,ARGV1,...]\n"
    "\n";

ZAV_NORETURN static void Usage(int os, int fd, int status) {
  Print(os, fd, kUsage, (const char*)0);
  SysExit(status, os);
}

// Writes a zero byte at the top of the area and every page below, so the
// kernel extends the stack one page at a time.
static void TouchPages(char* area, long size, long pagesz) {
  for (long i = size - 1; i >= 0; i -= pagesz) area[i] = 0;
}

static char* AlignDown16(char* p) { return (char*)((uintptr_t)p & ~(uintptr_t)15); }

void LoaderMain(long di, long* sp, int dl) {
  HostFacts h;
  RecognizeHost(di, sp, dl, &h);
  RunLoader(&h);
}

void RunLoader(const HostFacts* hf) {
  HostFacts h = *hf;
  int os = h.os;
  long* block = h.block;
  long argc = block[0];
  char** argv = (char**)(block + 1);

  // Which word of the kernel's block becomes the program's argc.
  long start;
  const char* name = 0;
  bool literal = true;
  // A kernel that sets the preserve flag passes the loader, the program's
  // path and then the program's own argv, which may be empty. With fewer
  // than two words the flag can't mean that form: the program's argc would
  // be negative and its start word would lie past argv's null word.
  if (h.preserve_argv0 && argc >= 2) {
    name = argv[1];
    start = 2;
  } else if (argc > 2 && !StrCmp(argv[1], "-")) {
    name = argv[2];
    start = 3;
  } else if (argc < 2) {
    Usage(os, 2, 1);
  } else if (argv[1][0] == '-') {
    if (!StrCmp(argv[1], "-h") || !StrCmp(argv[1], "--help")) Usage(os, 1, 0);
    if (!StrCmp(argv[1], "--version")) {
      Print(os, 1, "zav " DROPMOAT_VERSION "\n", (const char*)0);
      SysExit(0, os);
    }
    Usage(os, 2, 1);
  } else {
    name = argv[1];
    start = 1;
    literal = false;
  }
  block[start] = argc - start;

  // The program's block: from the start word through the type word of the
  // terminating auxiliary pair, with room for the whole pair.
  long* from = block + start;
  long* end = h.auxv;
  while (*end) end += 2;
  long words = end + 1 - from;
  long size = (words + 1) * 8;
  ZavLoader zl;
  long* nb = (long*)AlignDown16((char*)__builtin_alloca(size + 15) + 15);
  TouchPages((char*)nb, size, h.pagesz);
  MoveBytes(nb, from, words * 8);
  nb[words] = 0;
  long* auxv = nb + (h.auxv - from);

  ElfEhdrBuf* eb =
      (ElfEhdrBuf*)AlignDown16((char*)__builtin_alloca(sizeof(ElfEhdrBuf) + 15) + 15);
  TouchPages(eb->buf, sizeof(ElfEhdrBuf), h.pagesz);

  zl.ps.os = os;
  const char* pathenv = GetEnv((char**)(nb + nb[0] + 2), "PATH");
  const char* path = Commandv(&zl.ps, name, pathenv, literal);
  if (!path) Pexit(os, name, 0, "not found (maybe chmod +x or ./ needed)");

  // O_NONBLOCK: a FIFO named as the program is not waited on until someone
  // writes to it, its read fails at once; a file reads and maps the same.
  long fd = SysOpen(path, os == kHostLinux ? 04000 : 4, 0, os);
  if (fd < 0) Pexit(os, path, fd, "open");
  long got = SysPread((int)fd, eb->buf, sizeof(ElfEhdrBuf), 0, os);
  if (got < 0) Pexit(os, path, got, "read");
  if (got < (long)sizeof(ElfEhdr)) Pexit(os, path, 0, "too small");

  const char* why;
  if (IsZavImage(eb->buf)) {
    why = ScanImage(&zl.phdr, eb, (size_t)got, path, (int)fd, nb, auxv, h.pagesz, os);
  } else {
    why = TryElf(&zl.phdr, eb, (size_t)got, path, (int)fd, nb, auxv, h.pagesz, os);
  }
  Pexit(os, path, 0, why);
}
