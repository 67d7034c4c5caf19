// libFuzzer target: any bytes as Redis replies, passed through the reply
// bound as the sharing process passes what the server sends, then made into
// reply objects by hiredis's own reader and read as stream entries the way
// the process reads what other hosts wrote; and as the daemon's copy.
// Whatever a host of the fleet puts in its stream must never crash the
// others, and nothing may pass the bound that it should have kept out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <hiredis/hiredis.h>

#include "share/ban_entry.h"
#include "share/reply_bound.h"

namespace {

// No string the bound passed is longer than it lets through.
void CheckBound(const redisReply* r, size_t depth) {
  if (r->type == REDIS_REPLY_STRING && r->len > kBulkMax) abort();
  if (r->type == REDIS_REPLY_STRING && depth > kFieldListDepth && r->len > kFieldBytesMax) abort();
  if (r->type != REDIS_REPLY_ARRAY) return;
  if (depth > kFieldListDepth) abort();
  if (depth == kFieldListDepth && r->elements > static_cast<size_t>(kFieldsMax)) abort();
  for (size_t i = 0; i < r->elements; ++i) CheckBound(r->element[i], depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ban copy;
  BanFromCopy(data, size, &copy);
  ReplyBound bound;
  std::string passed, why;
  // In two pieces, as a socket may cut them.
  size_t half = size / 2;
  const char* bytes = reinterpret_cast<const char*>(data);
  if (!ReplyBoundFeed(&bound, bytes, half, &passed, &why) ||
      !ReplyBoundFeed(&bound, bytes + half, size - half, &passed, &why)) {
    return 0;
  }
  redisReader* r = redisReaderCreate();
  redisReaderFeed(r, passed.data(), passed.size());
  void* reply = nullptr;
  while (redisReaderGetReply(r, &reply) == REDIS_OK && reply) {
    const redisReply* top = static_cast<redisReply*>(reply);
    CheckBound(top, 0);
    // An XREAD reply's entries, and the reply itself as one entry.
    std::string id;
    Ban ban;
    if (BanFromEntry(top, &id, &ban)) {
      unsigned char out[20];
      FleetRequest(ban, 0, out);
    }
    if (top->type == REDIS_REPLY_ARRAY) {
      for (size_t i = 0; i < top->elements; ++i) {
        const redisReply* s = top->element[i];
        if (s->type != REDIS_REPLY_ARRAY || s->elements != 2) continue;
        const redisReply* entries = s->element[1];
        if (entries->type != REDIS_REPLY_ARRAY) continue;
        for (size_t j = 0; j < entries->elements; ++j) BanFromEntry(entries->element[j], &id, &ban);
      }
    }
    freeReplyObject(reply);
    reply = nullptr;
  }
  redisReaderFree(r);
  return 0;
}
