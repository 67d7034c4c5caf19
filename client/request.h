// An address as the client's commands take it: the text of an argument
// read into its bytes in network order.
#ifndef DROPMOAT_CLIENT_REQUEST_H_
#define DROPMOAT_CLIENT_REQUEST_H_

#include <cstddef>
#include <vector>

#include "datagram/datagram.h"

// One ban request: its datagram (datagram/datagram.h), whose first
// addr_len bytes are the address in network order.
struct Request {
  unsigned char bytes[kDatagramMaxBytes];
  size_t len;         // of the datagram: 4 or 16, 5 or 17 for a network
  size_t addr_len;    // 4 or 16
  unsigned prefix_len;  // the network's prefix length; 32 or 128 for an address
};

// A text with a colon is IPv6 (inet_pton's standard form, no zone); any
// other must be a dotted quad. Either may end with "/LEN", a network of
// prefix length LEN in decimal (at most 32 for IPv4, 128 for IPv6; a
// full-width length is the address alone).
bool ParseRequest(const char* text, Request* req);

// Reads all N texts into OUT, saying on standard error which are no
// address; false when any is not.
bool ParseRequests(int n, char* const* texts, std::vector<Request>* out);

#endif
