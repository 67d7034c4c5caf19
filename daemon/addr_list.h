// The host's address lists (g_myips, g_myips6) are heap arrays ended by a
// zero value. What they share as they are listed again.
#ifndef DROPMOAT_DAEMON_ADDR_LIST_H_
#define DROPMOAT_DAEMON_ADDR_LIST_H_

#include <cstddef>
#include <cstdlib>

// Appends to FRESH (a new heap list) every address of OLD that it lacks, so
// an address the host had stays protected. Returns the new list, or null
// (FRESH freed) when it could not be made.
template <typename T>
T* KeepOldAddrs(T* fresh, const T* old) {
  size_t n = 0, extra = 0;
  while (fresh[n]) ++n;
  for (const T* o = old; o && *o; ++o) {
    bool seen = false;
    for (size_t i = 0; i < n && !seen; ++i) seen = fresh[i] == *o;
    if (!seen) ++extra;
  }
  if (!extra) return fresh;
  auto* addrs = static_cast<T*>(realloc(fresh, (n + extra + 1) * sizeof(T)));
  if (!addrs) {
    free(fresh);
    return nullptr;
  }
  size_t m = n;
  for (const T* o = old; *o; ++o) {
    bool seen = false;
    for (size_t i = 0; i < n && !seen; ++i) seen = addrs[i] == *o;
    if (!seen) addrs[m++] = *o;
  }
  addrs[m] = 0;
  return addrs;
}

#endif
