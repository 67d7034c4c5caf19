// The receive loop: one datagram at a time, one decision and one log line
// per ban request, until a termination signal has been seen.
#ifndef DROPMOAT_DAEMON_BAN_LOOP_H_
#define DROPMOAT_DAEMON_BAN_LOOP_H_

#include <cstdint>

#include "daemon/backend.h"
#include "daemon/ip6.h"
#include "daemon/sortedints.h"
#include "daemon/sortedip6s.h"
#include "datagram/datagram.h"

// Every address a ban was started or queued for and has not failed; unused
// when the back-end keeps the record itself. Networks are in
// blocked_nets.h.
extern SortedInts g_blocked;
extern SortedIp6s g_blocked6;  // the same for IPv6 addresses

// The sender of the datagram being handled (known only with -U).
extern Sender g_sender;

// Outcomes, as back-ends report them. Started: the firewall has been asked
// to hold the address (a tool is running for it), logged as "blocked".
// Failed: it will not hold it; one error line with the address and REASON,
// and the address leaves g_blocked (g_blocked6 for IPv6) so that the next
// request for it tries again. Present: the firewall already held it, logged as "already
// blocked". Each line ends with the sender when it is known.
void ReportBanStarted(const BanRequest& r);
void ReportBanFailed(const BanRequest& r, const char* reason);
void ReportBanPresent(const BanRequest& r);

// " from uid U pid P" for a known sender, else "": the end of every line
// about a request.
const char* SenderText(const Sender& s);

// Decides about one request (IP in host order; 0 is no request) from
// g_sender.
void HandleRequest(uint32_t ip);
// Decides about one IPv6 request; every value is a request, :: included.
void HandleRequest6(Ip6 ip);
// Decides about the network a datagram names (kIpv4Net, kIpv6Net): the
// bits below its prefix cleared, refused with the line "won't block NET:
// holds ADDR" when it holds any address that is never banned, "already
// blocked" inside a network banned before. A prefix longer than the
// address is an error line. Any other kind is ignored.
void HandleNetRequest(const Datagram& d);
// Decides about a ban another host made, as the sharing process passes it
// on: a datagram with seconds (datagram/datagram.h), the address or
// network and the time the ban has left (0 for none); any other kind is
// ignored. Decided
// like any request, never copied.
void HandleFleetRequest(const Datagram& d);
// Reads requests from FD until g_shutdown is set, then decides what is
// still queued and lets no more be queued, and returns the signal number
// found there; exits 6 on an empty datagram. When a successor has taken
// the path by then, the queue is read until it has stayed empty for a
// moment (bounded) before it is closed to senders.
int ReceiveRequests(int fd);

#endif
