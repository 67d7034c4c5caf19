// Sorted set of signed ints. Every comparison is signed, so IPv4 addresses
// with the top bit set sort before the rest; all operations agree on that.
#include "daemon/sortedints.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/log.h"

// Rounded-down midpoint of two non-negative positions that cannot overflow.
static int Midpoint(int l, int h) {
  return (l & h) + ((l ^ h) >> 1);
}

bool ContainsInt(const SortedInts* t, int k) {
  int l = 0;
  int h = t->n - 1;
  while (l <= h) {
    int m = Midpoint(l, h);
    if (t->p[m] < k) {
      l = m + 1;
    } else if (t->p[m] > k) {
      h = m - 1;
    } else {
      return true;
    }
  }
  return false;
}

int LeftmostInt(const SortedInts* t, int k) {
  int l = 0;
  int r = t->n;
  while (l < r) {
    int m = Midpoint(l, r);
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
// A set that cannot grow ends the process: InsertInt has no way to tell its
// caller, and a lost element must never pass for one already present (a
// ban would be logged as "already blocked", a whitelist entry would vanish).
static void GrowInts(SortedInts* t) {
  int64_t m = int64_t{t->n} + 1;
  int64_t want = m + m / 2;
  if (want > INT_MAX) want = INT_MAX;  // the last steps before the int limit
  int cap = static_cast<int>(want);
  UNASSERT(cap > t->n);
  int* p = static_cast<int*>(realloc(t->p, sizeof(int) * static_cast<size_t>(cap)));
  UNASSERT(p != nullptr);
  t->p = p;
  t->c = cap;
}

bool InsertInt(SortedInts* t, int k) {
  UNASSERT(t->n >= 0);
  UNASSERT(t->n <= t->c);
  if (t->n == t->c) GrowInts(t);
  int l = LeftmostInt(t, k);
  if (l < t->n && t->p[l] == k) return false;
  memmove(t->p + l + 1, t->p + l, sizeof(int) * static_cast<size_t>(t->n - l));
  t->p[l] = k;
  t->n++;
  return true;
}

bool RemoveInt(SortedInts* t, int k) {
  int l = LeftmostInt(t, k);
  if (l == t->n || t->p[l] != k) return false;
  memmove(t->p + l, t->p + l + 1, sizeof(int) * static_cast<size_t>(t->n - l - 1));
  t->n--;
  return true;
}
