// Setting up the system layer at start-up, before any call of sys/.
#ifndef DROPMOAT_SYS_INIT_H_
#define DROPMOAT_SYS_INIT_H_

#include "sys/host.h"

// Stores the host (CurrentHost() returns it from then on) and what the
// calls need from the argument block: on Linux the vDSO's clock_gettime,
// found through the auxiliary vector's AT_SYSINFO_EHDR. argument_block is
// the argc word the host handed over (sys/detect.h); it may be null when
// there is nothing to read (tests).
void SysInit(SysHost host, const long* argument_block);

// Only the host, and the numbers that go with it (tests play each host).
void SysSetHost(SysHost host);

#endif
