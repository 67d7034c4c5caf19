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
  size_t n = 0, m = 0;
  while (fresh[n]) ++n;
  while (old && old[m]) ++m;
  auto* addrs = static_cast<T*>(realloc(fresh, (n + m + 1) * sizeof(T)));
  if (!addrs) {
    free(fresh);
    return nullptr;
  }
  size_t k = n;
  for (size_t j = 0; j < m; ++j) {
    bool seen = false;
    for (size_t i = 0; i < n && !seen; ++i) seen = addrs[i] == old[j];
    if (!seen) addrs[k++] = old[j];
  }
  addrs[k] = 0;
  return addrs;
}

#endif
