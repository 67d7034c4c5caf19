#include "client/request.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/dotted_quad.h"

bool ParseRequest(const char* text, Request* req) {
  if (strchr(text, ':')) {
    req->len = 16;
    return inet_pton(AF_INET6, text, req->bytes) == 1;
  }
  uint32_t ip;
  if (!ParseDottedQuad(text, &ip)) return false;
  for (int i = 0; i < 4; ++i) req->bytes[i] = static_cast<unsigned char>(ip >> (24 - 8 * i));
  req->len = 4;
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
