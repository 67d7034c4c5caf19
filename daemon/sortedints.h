// A growable, sorted set of signed 32-bit integers with insert-if-absent.
// Holds IPv4 addresses as their 32-bit pattern, compared as signed values.
#ifndef DROPMOAT_DAEMON_SORTEDINTS_H_
#define DROPMOAT_DAEMON_SORTEDINTS_H_

struct SortedInts {
  int n;   // elements in use
  int c;   // capacity of p
  int* p;  // heap array, first n elements strictly ascending
};

bool ContainsInt(const SortedInts* t, int k);
int LeftmostInt(const SortedInts* t, int k);
bool InsertInt(SortedInts* t, int k);
// Takes K out; false when it was not there.
bool RemoveInt(SortedInts* t, int k);

#endif
