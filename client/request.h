// An address as the client's commands take it: the text of an argument
// read into its bytes in network order.
#ifndef DROPMOAT_CLIENT_REQUEST_H_
#define DROPMOAT_CLIENT_REQUEST_H_

#include <cstddef>
#include <vector>

// One ban request: the address bytes in network order, which are also the
// request's datagram (datagram/datagram.h).
struct Request {
  unsigned char bytes[16];
  size_t len;  // 4 or 16
};

// A text with a colon is IPv6 (inet_pton's standard form, no zone or
// prefix); any other must be a dotted quad.
bool ParseRequest(const char* text, Request* req);

// Reads all N texts into OUT, saying on standard error which are no
// address; false when any is not.
bool ParseRequests(int n, char* const* texts, std::vector<Request>* out);

#endif
