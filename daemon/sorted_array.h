// The sorted, growable array behind the daemon's sets (sortedints,
// sortedip6s): one implementation for every element type, so that the sets
// cannot drift apart. SET is a record with the fields n (elements in use),
// c (capacity) and p (heap array of K, the first n strictly ascending); K
// compares with < and ==. Invariants and check failures are the same for
// every set.
#ifndef DROPMOAT_DAEMON_SORTED_ARRAY_H_
#define DROPMOAT_DAEMON_SORTED_ARRAY_H_

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/check.h"

// Rounded-down midpoint of two non-negative positions that cannot overflow.
inline int SortedMidpoint(int l, int h) {
  return (l & h) + ((l ^ h) >> 1);
}

template <typename Set, typename K>
bool SortedContains(const Set* t, K k) {
  int l = 0;
  int h = t->n - 1;
  while (l <= h) {
    int m = SortedMidpoint(l, h);
    if (t->p[m] < k) {
      l = m + 1;
    } else if (k < t->p[m]) {
      h = m - 1;
    } else {
      return true;
    }
  }
  return false;
}

template <typename Set, typename K>
int SortedLeftmost(const Set* t, K k) {
  int l = 0;
  int r = t->n;
  while (l < r) {
    int m = SortedMidpoint(l, r);
    if (t->p[m] < k) {
      l = m + 1;
    } else {
      r = m;
    }
  }
  UNASSERT(l == 0 || k >= t->p[l - 1]);
  UNASSERT(l == t->n || k <= t->p[l]);
  return l;
}

// Makes room for one more element: capacities run 1, 3, 6, 10, 16, ...
// A set that cannot grow ends the process: an insertion has no way to tell
// its caller, and a lost element must never pass for one already present
// (a ban would be logged as "already blocked", a whitelist entry would
// vanish).
template <typename Set>
void SortedGrow(Set* t) {
  int64_t m = int64_t{t->n} + 1;
  int64_t want = m + m / 2;
  if (want > INT_MAX) want = INT_MAX;  // the last steps before the int limit
  int cap = static_cast<int>(want);
  UNASSERT(cap > t->n);
  auto* p = static_cast<decltype(t->p)>(realloc(t->p, sizeof(*t->p) * static_cast<size_t>(cap)));
  UNASSERT(p != nullptr);
  t->p = p;
  t->c = cap;
}

// Inserts K if absent; true when it was inserted. A full array grows
// before the presence test.
template <typename Set, typename K>
bool SortedInsert(Set* t, K k) {
  UNASSERT(t->n >= 0);
  UNASSERT(t->n <= t->c);
  if (t->n == t->c) SortedGrow(t);
  int l = SortedLeftmost(t, k);
  if (l < t->n && t->p[l] == k) return false;
  memmove(t->p + l + 1, t->p + l, sizeof(*t->p) * static_cast<size_t>(t->n - l));
  t->p[l] = k;
  t->n++;
  return true;
}

// Removes K if present; true when it was there.
template <typename Set, typename K>
bool SortedRemove(Set* t, K k) {
  int l = SortedLeftmost(t, k);
  if (l == t->n || t->p[l] != k) return false;
  memmove(t->p + l, t->p + l + 1, sizeof(*t->p) * static_cast<size_t>(t->n - l - 1));
  t->n--;
  return true;
}

#endif
