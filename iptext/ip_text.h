// The text of an address, one spelling for every tool of ours: the daemon's
// log lines and the client's list and unban write the same address the
// same way. IPv4 as a dotted quad; IPv6 in the RFC 5952 form: lower-case
// hexadecimal groups without leading zeros, the longest run of two or more
// zero groups (the first of equally long runs) written as "::", and only an
// IPv4-mapped address ::ffff:a.b.c.d with a dotted quad at its end, since
// that is the one form the kernel treats as the IPv4 peer. (The C
// library's inet_ntop also writes ::a.b.c.d for the long-deprecated
// IPv4-compatible addresses, which nothing here is.)
//
// No dependencies and no state, so that the static client and the daemon
// both link it.
#ifndef DROPMOAT_IPTEXT_IP_TEXT_H_
#define DROPMOAT_IPTEXT_IP_TEXT_H_

#include <cstddef>

// The room the longest text takes: eight groups of four digits, seven
// colons and the NUL. An IPv4 text needs 16.
constexpr size_t kIpTextSize = 40;

// Writes the text of the address BYTES[0..LEN) (network order; LEN 4 or
// 16, anything else gives "?") into OUT, which holds SIZE bytes (at least
// 16 for IPv4, kIpTextSize for IPv6). Returns OUT.
char* IpText(const unsigned char* bytes, size_t len, char* out, size_t size);

#endif
