/*
 * Keeps banned networks in one set per prefix length and tests containment by masking the address
 * to each length in turn.
 */
#include "daemon/blocked_nets.h"

SortedInts g_blocked_nets[32];
SortedIp6s g_blocked_nets6[128];

// NET.len is the index, so it must be below 32 (128 for IPv6); a single address would fall past
// the array.
bool InsertBlockedNet(IpAddr net) {
  if (net.family == AF_INET6) return InsertIp6(&g_blocked_nets6[net.len], net.ip6);
  return InsertInt(&g_blocked_nets[net.len], static_cast<int>(net.ip));
}

bool RemoveBlockedNet(IpAddr net) {
  if (net.family == AF_INET6) return RemoveIp6(&g_blocked_nets6[net.len], net.ip6);
  return RemoveInt(&g_blocked_nets[net.len], static_cast<int>(net.ip));
}

bool InBlockedNet(IpAddr a) {
  // Only a network at most as long as A's own prefix can hold it.
  if (a.family == AF_INET6) {
    for (int len = 0; len < 128 && len <= a.len; ++len) {
      const SortedIp6s* s = &g_blocked_nets6[len];
      if (s->n && ContainsIp6(s, a.ip6 & Ip6Mask(len))) return true;
    }
    return false;
  }
  for (int len = 0; len < 32 && len <= a.len; ++len) {
    const SortedInts* s = &g_blocked_nets[len];
    if (s->n && ContainsInt(s, static_cast<int>(a.ip & Ipv4Mask(len)))) return true;
  }
  return false;
}

void ClearBlockedNets() {
  for (SortedInts& s : g_blocked_nets) s.n = 0;
  for (SortedIp6s& s : g_blocked_nets6) s.n = 0;
}
