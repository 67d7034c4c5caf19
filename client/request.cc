#include "client/request.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/dotted_quad.h"
#include "datagram/datagram.h"

bool ParseRequest(const char* text, Request* req) {
  if (strchr(text, ':')) {
    unsigned char addr[16];
    if (inet_pton(AF_INET6, text, addr) != 1) return false;
    req->len = EncodeAddress(addr, sizeof(addr), req->bytes);
    return true;
  }
  uint32_t ip;
  if (!ParseDottedQuad(text, &ip)) return false;
  req->len = EncodeIpv4(ip, req->bytes);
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
