/* The signal sets of the contract: the system headers' sigset_t, one bit
 * per signal from 1 to 64 (signal n is bit n - 1). The system layer turns
 * them into the host's own when it hands one to the kernel. As glibc does,
 * 32 and 33 (which glibc keeps for its threads) are in no set it makes
 * and cannot be added or removed, so that a set is the same bits either
 * way. */
#include <errno.h>
#include <stdint.h>

#include "base/libc.h"

enum { kLastSignal = 64 };

static int Bad(int sig) { return sig <= 0 || sig > kLastSignal || sig == 32 || sig == 33; }

static uint64_t* Bits(sigset_t* set) { return (uint64_t*)set; }

/* Only the first word holds signals; as in glibc, the rest of the
 * header's sigset_t is left as it was. */
int BASE(sigemptyset)(sigset_t* set) {
  *Bits(set) = 0;
  return 0;
}

int BASE(sigfillset)(sigset_t* set) {
  *Bits(set) = ~(UINT64_C(3) << 31);
  return 0;
}

int BASE(sigaddset)(sigset_t* set, int sig) {
  if (Bad(sig)) {
    errno = EINVAL;
    return -1;
  }
  *Bits(set) |= UINT64_C(1) << (sig - 1);
  return 0;
}

int BASE(sigdelset)(sigset_t* set, int sig) {
  if (Bad(sig)) {
    errno = EINVAL;
    return -1;
  }
  *Bits(set) &= ~(UINT64_C(1) << (sig - 1));
  return 0;
}

int BASE(sigismember)(const sigset_t* set, int sig) {
  if (sig <= 0 || sig > kLastSignal) {
    errno = EINVAL;
    return -1;
  }
  return (int)((*(const uint64_t*)set >> (sig - 1)) & 1);
}
