// The program's start on every host, in place of a C library's crt1. The
// host is told from the registers and the argument block (sys/detect.h);
// once SysInit has set up the system layer for it, system calls work, and
// the rest is what a C library's start does: environ, the preinit and
// init arrays (the constructors of static objects), main, exit.
#include "base/start.h"

#include <stdlib.h>

#include "base/libc.h"
#include "sys/detect.h"
#include "sys/init.h"

extern "C" {
void* g_base_stack_top;

int main(int argc, char** argv, char** envp);

typedef void (*InitFunction)(int, char**, char**);
extern InitFunction __preinit_array_start[] __attribute__((visibility("hidden")));
extern InitFunction __preinit_array_end[] __attribute__((visibility("hidden")));
extern InitFunction __init_array_start[] __attribute__((visibility("hidden")));
extern InitFunction __init_array_end[] __attribute__((visibility("hidden")));
}

namespace {

void RunAll(InitFunction* begin, InitFunction* end, int argc, char** argv, char** envp) {
  for (InitFunction* f = begin; f < end; ++f) (*f)(argc, argv, envp);
}

}  // namespace

extern "C" void BaseStart(const long* sp, long rcx, long rdi) {
  const long* block = SysArgumentBlock(rcx, rdi, sp);
  SysInit(DetectHost(rcx, rdi, sp), block);
  g_base_stack_top = const_cast<long*>(sp);  // every frame lies below
  int argc = static_cast<int>(block[0]);
  char** argv = reinterpret_cast<char**>(const_cast<long*>(block + 1));
  char** envp = argv + argc + 1;
  environ = envp;
  RunAll(__preinit_array_start, __preinit_array_end, argc, argv, envp);
  RunAll(__init_array_start, __init_array_end, argc, argv, envp);
  exit(main(argc, argv, envp));
}
