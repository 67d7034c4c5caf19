// PF_ROUTE on netlink: the address changes a BSD routing socket reports
// (RTM_NEWADDR, RTM_DELADDR), made from rtnetlink's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/bsdkernel/abi.h"
#include "tests/bsdkernel/structs.h"

namespace bsdk {

// The personality's routing messages for the rtnetlink messages of one
// datagram (those without a BSD form are left out). links: the
// namespace's interfaces (IfAddr of family AF_PACKET), for the RTA_IFP
// sockaddr_dl each message names its interface by; an interface not among
// them goes without.
std::vector<uint8_t> BsdRouteMessages(Personality p, const uint8_t *netlink, size_t n,
                                      const std::vector<IfAddr> &links);

}  // namespace bsdk
