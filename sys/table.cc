/*
 * Translates between the contract's numbers and one host's by looking up rows of a SysTable.
 * TableOf picks the table and the other calls take it, or one of its value lists, as an argument,
 * so nothing here keeps state. Single values go through ToHost and ToContract, which the errno and
 * signal calls wrap with their own fallbacks; flag sets go row by row through BitsToHost and
 * BitsToContract.
 */
#include "sys/table.h"

namespace {

bool SameName(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

long HostNumber(const SysTable& t, SysCallId id) {
  // The tables list their calls in SysCallId order, so the row is
  // usually at its index; a search covers a table with gaps.
  long number = -1;
  if (id < t.number_count && t.numbers[id].id == id) {
    number = t.numbers[id].number;
  } else {
    for (int i = 0; i < t.number_count; ++i) {
      if (t.numbers[i].id == id) number = t.numbers[i].number;
    }
  }
  // Tested before the class bits go on: -1 + 0x2000000 is 0x1ffffff, which would no longer read as
  // missing.
  if (number < 0) return -1;
  return t.host == SysHost::kMacos ? number + 0x2000000 : number;
}

// The first matching row wins, so row order matters where a contract value has two: macOS's
// EOPNOTSUPP becomes 102, while 102 and 45 both map back to it.
long ToHost(const SysValues& v, long contract, long fallback) {
  for (int i = 0; i < v.count; ++i) {
    if (v.rows[i].contract == contract) return v.rows[i].host == -1 ? fallback : v.rows[i].host;
  }
  return fallback;
}

long ToContract(const SysValues& v, long host, long fallback) {
  // Rows the host lacks hold -1, so a host value of -1 would otherwise match one of them.
  if (host == -1) return fallback;
  for (int i = 0; i < v.count; ++i) {
    if (v.rows[i].host == host) return v.rows[i].contract;
  }
  return fallback;
}

long BitsToHost(const SysValues& v, long contract, long* unknown) {
  long out = 0, seen = 0;
  for (int i = 0; i < v.count; ++i) {
    long bit = v.rows[i].contract;
    if ((contract & bit) != bit || bit == 0) continue;
    // Marked before the host is checked: macOS's SOCK_CLOEXEC is dropped without appearing in
    // *unknown.
    seen |= bit;
    if (v.rows[i].host != -1) out |= v.rows[i].host;
  }
  if (unknown) *unknown = contract & ~seen;
  return out;
}

long BitsToContract(const SysValues& v, long host) {
  long out = 0;
  for (int i = 0; i < v.count; ++i) {
    long bit = v.rows[i].host;
    if (bit > 0 && (host & bit) == bit) out |= v.rows[i].contract;
  }
  return out;
}

// Returns the host column as it stands, negative values included (AT_FDCWD is -100 on Linux), so
// the fallback has to be a number the constant cannot have.
long HostConstant(const SysTable& t, const char* name, long fallback) {
  for (int i = 0; i < t.constants.count; ++i) {
    if (SameName(t.constants.rows[i].name, name)) return t.constants.rows[i].host;
  }
  return fallback;
}

int ErrnoToContract(const SysTable& t, int host_errno) {
  // Past the shared 1 to 34, a number the table does not name means
  // something else to the contract, if anything: EINVAL says less, but
  // nothing wrong.
  long fallback = t.host == SysHost::kLinux || host_errno <= 34 ? host_errno : 22;
  return static_cast<int>(ToContract(t.errnos, host_errno, fallback));
}

int ErrnoToHost(const SysTable& t, int contract_errno) {
  return static_cast<int>(ToHost(t.errnos, contract_errno, contract_errno));
}

int SignalToHost(const SysTable& t, int contract_sig) {
  return static_cast<int>(ToHost(t.signals, contract_sig, 0));
}

int SignalToContract(const SysTable& t, int host_sig) {
  return static_cast<int>(ToContract(t.signals, host_sig, 0));
}

extern const SysTable kLinuxTable, kFreebsdTable, kNetbsdTable, kOpenbsdTable, kMacosTable;

const SysTable& TableOf(SysHost host) {
  switch (host) {
    case SysHost::kLinux: return kLinuxTable;
    case SysHost::kFreebsd: return kFreebsdTable;
    case SysHost::kNetbsd: return kNetbsdTable;
    case SysHost::kOpenbsd: return kOpenbsdTable;
    case SysHost::kMacos: return kMacosTable;
  }
  return kLinuxTable;
}
