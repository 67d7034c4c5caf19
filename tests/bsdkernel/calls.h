// The handlers of the BSD calls, one file per area; each returns false
// for an operation that is not its own.
#pragma once

#include <vector>

#include "tests/bsdkernel/numbers.h"
#include "tests/bsdkernel/structs.h"
#include "tests/bsdkernel/tracer.h"

namespace bsdk {

// The BSD call's arguments (the number in rax, six in registers).
struct Args {
  uint64_t a[6];
  uint64_t operator[](int i) const { return a[i]; }
  int Int(int i) const { return static_cast<int>(a[i]); }
};

bool FileCall(Op op, Thread &t, const Regs &r, const Args &a, Call *c);
bool ProcessCall(Op op, Thread &t, const Regs &r, const Args &a, Call *c);
bool SignalCall(Op op, Thread &t, const Regs &r, const Args &a, Call *c);
bool SocketCall(Op op, Thread &t, const Regs &r, const Args &a, Call *c);

// kqueue on epoll (kqueue.cc); close forgets a kqueue's state.
Call KqueueCreate(Thread &t);
Call Kevent(Thread &t, const Args &a, bool old);
Call CloseFd(Thread &t, uint64_t fd);

// A read from a PF_ROUTE socket (calls_socket.cc).
Call RouteRead(Thread &t, uint64_t fd, uint64_t user, uint64_t n, int bsd_flags);

// The addresses of the namespace's interfaces (calls_file.cc), each
// interface's link (AF_PACKET) first, then its IPv4 and IPv6 addresses, as
// SIOCGIFCONF lists them.
std::vector<IfAddr> InterfaceAddresses();

// The sysctl tree the programs ask (sysctl.cc).
Call Sysctl(Thread &t, const Args &a);

}  // namespace bsdk
