// Sorted set of signed ints. Every comparison is signed, so IPv4 addresses
// with the top bit set sort before the rest; all operations agree on that.
#include "daemon/sortedints.h"

#include "daemon/sorted_array.h"

bool ContainsInt(const SortedInts* t, int k) {
  return SortedContains(t, k);
}

int LeftmostInt(const SortedInts* t, int k) {
  return SortedLeftmost(t, k);
}

bool InsertInt(SortedInts* t, int k) {
  return SortedInsert(t, k);
}

bool RemoveInt(SortedInts* t, int k) {
  return SortedRemove(t, k);
}
