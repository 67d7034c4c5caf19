// Sorted set of IPv6 addresses. The values are unsigned, so the order is
// that of the address bytes, first byte first.
#include "daemon/sortedip6s.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/log.h"

// Rounded-down midpoint of two non-negative positions that cannot overflow.
static int Midpoint(int l, int h) {
  return (l & h) + ((l ^ h) >> 1);
}

bool ContainsIp6(const SortedIp6s* t, Ip6 k) {
  int l = LeftmostIp6(t, k);
  return l < t->n && t->p[l] == k;
}

int LeftmostIp6(const SortedIp6s* t, Ip6 k) {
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

// Capacities run 1, 3, 6, 10, 16, ... as for the int sets. A set that
// cannot grow ends the process: a lost element must never pass for one
// that is present.
static void GrowIp6s(SortedIp6s* t) {
  int64_t m = int64_t{t->n} + 1;
  int64_t want = m + m / 2;
  if (want > INT_MAX) want = INT_MAX;
  int cap = static_cast<int>(want);
  UNASSERT(cap > t->n);
  Ip6* p = static_cast<Ip6*>(realloc(t->p, sizeof(Ip6) * static_cast<size_t>(cap)));
  UNASSERT(p != nullptr);
  t->p = p;
  t->c = cap;
}

bool InsertIp6(SortedIp6s* t, Ip6 k) {
  UNASSERT(t->n >= 0);
  UNASSERT(t->n <= t->c);
  if (t->n == t->c) GrowIp6s(t);
  int l = LeftmostIp6(t, k);
  if (l < t->n && t->p[l] == k) return false;
  memmove(t->p + l + 1, t->p + l, sizeof(Ip6) * static_cast<size_t>(t->n - l));
  t->p[l] = k;
  t->n++;
  return true;
}

bool RemoveIp6(SortedIp6s* t, Ip6 k) {
  int l = LeftmostIp6(t, k);
  if (l == t->n || t->p[l] != k) return false;
  memmove(t->p + l, t->p + l + 1, sizeof(Ip6) * static_cast<size_t>(t->n - l - 1));
  t->n--;
  return true;
}
