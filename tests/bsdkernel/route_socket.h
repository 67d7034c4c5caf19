// PF_ROUTE on netlink: the address changes a BSD routing socket reports
// (RTM_NEWADDR, RTM_DELADDR), made from rtnetlink's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/bsdkernel/abi.h"

namespace bsdk {

// The FreeBSD routing messages for the rtnetlink messages of one datagram
// (those without a BSD form are left out).
std::vector<uint8_t> FreeBsdRouteMessages(const uint8_t *netlink, size_t n);

}  // namespace bsdk
