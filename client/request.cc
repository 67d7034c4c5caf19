/*
 * Turns address text into the datagram for the daemon: ParseRequest splits off "/LEN", picks the
 * family by the colon and encodes the result, and ParseRequests does this for a whole argument
 * list.
 */
#include "client/request.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/dotted_quad.h"

namespace {

// "/LEN" at the end of an address: decimal digits, at most WIDTH.
bool ParsePrefixLen(const char* text, unsigned width, unsigned* len) {
  unsigned v = 0;
  const char* p = text;
  // Stops as soon as v passes width, so a long row of digits cannot overflow: with width 32,
  // "9999" ends at 99 and is refused.
  for (; *p >= '0' && *p <= '9' && v <= width; ++p) v = v * 10 + static_cast<unsigned>(*p - '0');
  if (*p || p == text || v > width) return false;
  *len = v;
  return true;
}

}  // namespace

bool ParseRequest(const char* text, Request* req) {
  const char* slash = strchr(text, '/');
  std::string addr_text = slash ? std::string(text, slash) : std::string(text);
  unsigned char addr[16];
  if (addr_text.find(':') != std::string::npos) {
    if (inet_pton(AF_INET6, addr_text.c_str(), addr) != 1) return false;
    req->addr_len = 16;
  } else {
    uint32_t ip;
    if (!ParseDottedQuad(addr_text.c_str(), &ip)) return false;
    EncodeIpv4(ip, addr);
    req->addr_len = 4;
  }
  auto width = static_cast<unsigned>(req->addr_len * 8);
  // The full width stands when there is no "/LEN", which makes a plain address and its /32 or /128
  // the same request.
  req->prefix_len = width;
  if (slash && !ParsePrefixLen(slash + 1, width, &req->prefix_len)) return false;
  req->len = EncodeNetwork(addr, req->addr_len, req->prefix_len, req->bytes);
  return true;
}

bool ParseRequests(int n, char* const* texts, std::vector<Request>* out) {
  bool ok = true;
  for (int i = 0; i < n; ++i) {
    Request req;
    if (!ParseRequest(texts[i], &req)) {
      fprintf(stderr, "dropmoat: not an %s address: \"%s\"\n",
              strchr(texts[i], ':') ? "IPv6" : "IPv4", texts[i]);
      ok = false;
      continue;
    }
    out->push_back(req);
  }
  return ok;
}
