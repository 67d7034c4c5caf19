// bsdkernel: runs an x86-64 FreeBSD or NetBSD static program on Linux,
// translating its system calls. The program's exit status is its own (a
// program killed by a signal gives 128 + the Linux signal number); HUP,
// INT, QUIT, TERM, USR1 and USR2 sent to bsdkernel go to the program.
#include <stdio.h>
#include <string.h>

#include "tests/bsdkernel/tracer.h"

static void Usage() {
  fprintf(stderr,
          "usage: bsdkernel [-v] [--freebsd | --netbsd] [--freebsd-program PATH]...\n"
          "                 [--netbsd-program PATH]... PROGRAM [ARG...]\n"
          "  The personality comes from the program's ELF notes and OS/ABI byte,\n"
          "  unless an option names it: --freebsd and --netbsd for PROGRAM,\n"
          "  --freebsd-program and --netbsd-program for the file PATH whenever it\n"
          "  is executed. -v logs every call.\n");
}

int main(int argc, char **argv) {
  bsdk::Personality forced = bsdk::Personality::kLinux;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; i++) {
    if (strcmp(argv[i], "-v") == 0) bsdk::g_verbose = true;
    else if (strcmp(argv[i], "--freebsd") == 0) forced = bsdk::Personality::kFreeBsd;
    else if (strcmp(argv[i], "--netbsd") == 0) forced = bsdk::Personality::kNetBsd;
    else if (strcmp(argv[i], "--freebsd-program") == 0 && i + 1 < argc)
      bsdk::AddProgramPersonality(argv[++i], bsdk::Personality::kFreeBsd);
    else if (strcmp(argv[i], "--netbsd-program") == 0 && i + 1 < argc)
      bsdk::AddProgramPersonality(argv[++i], bsdk::Personality::kNetBsd);
    else if (strcmp(argv[i], "--") == 0) {
      i++;
      break;
    } else {
      Usage();
      return 64;
    }
  }
  if (i >= argc) {
    Usage();
    return 64;
  }
  return bsdk::RunTraced(argv + i, forced);
}
