// RESP text for the sharing process's tests: stream entries and replies
// written out by hand, read back with hiredis's own reader, as the process
// reads what the server sends; and the commands it queued, read back the
// same way.
#ifndef DROPMOAT_TESTS_SHARE_RESP_H_
#define DROPMOAT_TESTS_SHARE_RESP_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <hiredis/hiredis.h>

inline std::string Bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}

// RESP text of one stream entry with the given field list.
inline std::string EntryResp(const std::string& id, const std::vector<std::string>& fields) {
  std::string out = "*2\r\n" + Bulk(id) + "*" + std::to_string(fields.size()) + "\r\n";
  for (const std::string& f : fields) out += Bulk(f);
  return out;
}

// One reply; the caller frees it with freeReplyObject.
inline redisReply* Parse(const std::string& resp) {
  redisReader* r = redisReaderCreate();
  redisReaderFeed(r, resp.data(), resp.size());
  void* reply = nullptr;
  EXPECT_EQ(redisReaderGetReply(r, &reply), REDIS_OK);
  redisReaderFree(r);
  return static_cast<redisReply*>(reply);
}

// The commands in OUT (what a connection queued to write), each as its
// arguments.
inline std::vector<std::vector<std::string>> Commands(const std::string& out) {
  std::vector<std::vector<std::string>> commands;
  redisReader* r = redisReaderCreate();
  redisReaderFeed(r, out.data(), out.size());
  for (;;) {
    void* reply = nullptr;
    if (redisReaderGetReply(r, &reply) != REDIS_OK || !reply) break;
    const redisReply* a = static_cast<redisReply*>(reply);
    std::vector<std::string> argv;
    for (size_t i = 0; i < a->elements; ++i) {
      argv.emplace_back(a->element[i]->str, a->element[i]->len);
    }
    commands.push_back(argv);
    freeReplyObject(reply);
  }
  redisReaderFree(r);
  return commands;
}

#endif
