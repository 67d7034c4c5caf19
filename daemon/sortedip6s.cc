// Sorted set of IPv6 addresses. The values are unsigned, so the order is
// that of the address bytes, first byte first.
#include "daemon/sortedip6s.h"

#include "daemon/sorted_array.h"

bool ContainsIp6(const SortedIp6s* t, Ip6 k) {
  return SortedContains(t, k);
}

int LeftmostIp6(const SortedIp6s* t, Ip6 k) {
  return SortedLeftmost(t, k);
}

bool InsertIp6(SortedIp6s* t, Ip6 k) {
  return SortedInsert(t, k);
}

bool RemoveIp6(SortedIp6s* t, Ip6 k) {
  return SortedRemove(t, k);
}
