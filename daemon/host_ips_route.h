// The messages of a PF_ROUTE socket, the address watch of the BSDs and
// macOS (sys/host.h, OpenAddressWatch). Every message begins with the same
// header: its whole length (16 bits, host order), the version of the
// message format and the message type. The socket brings every change of
// the routing table too; only a few types tell of the interfaces'
// addresses, and their numbers differ between the BSDs.
#ifndef DROPMOAT_DAEMON_HOST_IPS_ROUTE_H_
#define DROPMOAT_DAEMON_HOST_IPS_ROUTE_H_

#include <cstddef>

#include "sys/host.h"

// Whether the messages that one read of HOST's routing socket left in
// buf[0, len) may tell of an address that came or went (an address added or
// removed, an interface's state changed), so that the addresses are to be
// listed again. What cannot be read counts as such, since a change missed
// leaves an own address unprotected while a listing too many costs little:
// a message of a format version other than HOST's, a length below the
// header's (there is no way past it), a header cut short. Never reads past
// len; a message that is cut short is judged by its header.
bool RouteMessagesTouchAddrs(SysHost host, const unsigned char* buf, size_t len);

#endif
