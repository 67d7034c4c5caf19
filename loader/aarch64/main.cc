// zav-aarch64 serves Linux alone: the entry stub calls this with the
// kernel's stack pointer, and the host recognition only finds the
// argument block, the page size and the preserve-argv0 flag.
#include "loader/host.h"
#include "loader/loader_main.h"
#include "loader/sys.h"

ZAV_EXTERN_C ZAV_NORETURN void LoaderMainLinux(long* sp);

void LoaderMainLinux(long* sp) {
  HostFacts h;
  RecognizeHost(0, sp, 0, &h);
  h.os = kHostLinux;
  RunLoader(&h);
}
