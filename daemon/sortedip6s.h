// A growable, sorted set of IPv6 addresses (128-bit values, see ip6.h) with
// insert-if-absent: the IPv6 counterpart of sortedints, on the same sorted
// array (sorted_array.h), so with the same growth, invariants and check
// failures.
#ifndef DROPMOAT_DAEMON_SORTEDIP6S_H_
#define DROPMOAT_DAEMON_SORTEDIP6S_H_

#include "daemon/ip6.h"

struct SortedIp6s {
  int n;   // elements in use
  int c;   // capacity of p
  Ip6* p;  // heap array, first n elements strictly ascending
};

bool ContainsIp6(const SortedIp6s* t, Ip6 k);
int LeftmostIp6(const SortedIp6s* t, Ip6 k);
bool InsertIp6(SortedIp6s* t, Ip6 k);
// Removes K when present; true when it was.
bool RemoveIp6(SortedIp6s* t, Ip6 k);

#endif
