#include "loader/host.h"

#include "loader/elf.h"
#include "loader/sys.h"

void RecognizeHost(long di, long* sp, int dl, HostFacts* h) {
  int os = 0;
  long* block = sp;
  if ((dl & 255) == kHostMacos) {
    os = kHostMacos;
  } else if (di) {
    os = kHostFreebsd;  // the only kernel that passes the block in rdi
    block = (long*)di;
  }
  long* w = block + block[0] + 2;  // the environment list
  while (*w) ++w;
  long* auxv = w + 1;
  if (!os && !auxv[0]) os = kHostOpenbsd;  // the one without a vector
  if (os == kHostMacos) auxv[0] = 0;
  long pagesz = 0;
  bool preserve = false;
  for (long* a = auxv; a[0] != kAtNull; a += 2) {
    if (a[0] == kAtPagesz) pagesz = a[1];
    if (a[0] == kAtNetbsdMarker && !os) os = kHostNetbsd;
    if (a[0] == kAtFlags) preserve = a[1] & 1;
  }
  h->os = os ? os : kHostLinux;
  h->block = block;
  h->auxv = auxv;
  h->pagesz = pagesz ? pagesz : 4096;
  h->preserve_argv0 = preserve;
}
