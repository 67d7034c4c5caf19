// libFuzzer target: any bytes as a Redis reply (hiredis's own reader makes
// the reply object), read as a stream entry the way the sharing process
// reads what other hosts wrote, and as the daemon's copy. Whatever a host
// of the fleet puts in the stream must never crash the others.
#include <cstddef>
#include <cstdint>
#include <string>

#include <hiredis/hiredis.h>

#include "share/ban_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ban copy;
  BanFromCopy(data, size, &copy);
  redisReader* r = redisReaderCreate();
  redisReaderFeed(r, reinterpret_cast<const char*>(data), size);
  void* reply = nullptr;
  while (redisReaderGetReply(r, &reply) == REDIS_OK && reply) {
    std::string id;
    Ban ban;
    if (BanFromEntry(static_cast<redisReply*>(reply), &id, &ban)) {
      unsigned char out[20];
      FleetRequest(ban, 0, out);
    }
    freeReplyObject(reply);
    reply = nullptr;
  }
  redisReaderFree(r);
  return 0;
}
