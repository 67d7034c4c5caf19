#include <errno.h>

#include <set>

#include "tests/bsdkernel/calls.h"

namespace bsdk {

Call BsdCall(Thread &t, const Regs &r) {
  Personality p = t.proc->personality;
  const NumberRow *row = FindNumber(p, static_cast<long>(r.orig_rax));
  Args a{{r.rdi, r.rsi, r.rdx, r.r10, r.r8, r.r9}};
  Call c;
  if (row) {
    if (g_verbose) Log("%d: %s(%#llx, %#llx, %#llx, %#llx)", t.tid, row->name, r.rdi, r.rsi, r.rdx, r.r10);
    if (FileCall(row->op, t, r, a, &c) || ProcessCall(row->op, t, r, a, &c) || SignalCall(row->op, t, r, a, &c) ||
        SocketCall(row->op, t, r, a, &c))
      return c;
  }
  // Said once per number, as a BSD kernel without the call would say
  // nothing but ENOSYS (and SIGSYS, which no program here wants).
  static std::set<std::pair<int, long>> said;
  if (said.insert({static_cast<int>(p), static_cast<long>(r.orig_rax)}).second)
    Log("%s call %llu (%s) is not translated", PersonalityName(p), r.orig_rax, row ? row->name : "unknown");
  return Error(ENOSYS);
}

}  // namespace bsdk
