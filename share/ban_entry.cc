#include "share/ban_entry.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>

#include <hiredis/hiredis.h>

#include "datagram/datagram.h"

namespace {

bool IsString(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS);
}

// A decimal number of at most 19 digits that fits an int64_t, nothing else.
bool ReadNumber(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    if (v > (INT64_MAX - (ch - '0')) / 10) return false;
    v = v * 10 + (ch - '0');
  }
  *out = v;
  return true;
}

}  // namespace

bool BanFromCopy(const unsigned char* buf, size_t n, Ban* ban) {
  Datagram d = DecodeDatagram(buf, n);
  if (!DatagramPrefixFits(d)) return false;
  ban->len = d.addr_len;
  ban->prefix_len = d.prefix_len;
  memcpy(ban->addr, d.addr, d.addr_len);
  ban->secs = d.secs;
  return true;
}

std::vector<std::string> XaddArgv(const std::string& key, long maxlen, const Ban& ban) {
  char addr[INET6_ADDRSTRLEN];
  inet_ntop(ban.len == 16 ? AF_INET6 : AF_INET, ban.addr, addr, sizeof(addr));
  std::string text = addr;
  if (ban.prefix_len < ban.len * 8) text += "/" + std::to_string(ban.prefix_len);
  return {"XADD", key, "MAXLEN", "~", std::to_string(maxlen), "*",
          "addr", text, "secs", std::to_string(ban.secs),
          "time", std::to_string(ban.time_ms), "key", ban.key};
}

bool BanFromEntry(const redisReply* entry, std::string* id, Ban* ban) {
  if (!entry || entry->type != REDIS_REPLY_ARRAY || entry->elements != 2) return false;
  if (!IsString(entry->element[0])) return false;
  *id = std::string(entry->element[0]->str, entry->element[0]->len);
  const redisReply* fields = entry->element[1];
  if (!fields || fields->type != REDIS_REPLY_ARRAY || fields->elements != 8) return false;
  bool have_addr = false, have_secs = false, have_time = false, have_key = false;
  for (size_t i = 0; i < fields->elements; i += 2) {
    const redisReply* name = fields->element[i];
    const redisReply* value = fields->element[i + 1];
    if (!IsString(name) || !IsString(value)) return false;
    std::string n(name->str, name->len), v(value->str, value->len);
    int64_t number;
    if (n == "addr" && !have_addr) {
      // inet_pton would stop at a NUL and take what is before it.
      if (v.find('\0') != std::string::npos) return false;
      // A network: ADDR/LEN, LEN in decimal up to the address's width.
      size_t slash = v.find('/');
      std::string a = v.substr(0, slash);
      if (inet_pton(AF_INET, a.c_str(), ban->addr) == 1) {
        ban->len = 4;
      } else if (inet_pton(AF_INET6, a.c_str(), ban->addr) == 1) {
        ban->len = 16;
      } else {
        return false;
      }
      ban->prefix_len = static_cast<unsigned>(ban->len * 8);
      if (slash != std::string::npos) {
        if (!ReadNumber(v.substr(slash + 1), &number) || number > ban->prefix_len) return false;
        ban->prefix_len = static_cast<unsigned>(number);
      }
      have_addr = true;
    } else if (n == "secs" && !have_secs) {
      if (!ReadNumber(v, &number) || number > 4294967295) return false;
      ban->secs = static_cast<uint32_t>(number);
      have_secs = true;
    } else if (n == "time" && !have_time) {
      if (!ReadNumber(v, &number)) return false;
      ban->time_ms = number;
      have_time = true;
    } else if (n == "key" && !have_key && !v.empty()) {
      ban->key = v;
      have_key = true;
    } else {
      // Another name, or one of ours a second time: which of two addresses
      // was meant is not ours to guess.
      return false;
    }
  }
  return true;
}

size_t FleetRequest(const Ban& ban, int64_t now_ms, unsigned char* out) {
  uint32_t left = 0;
  if (ban.secs && ban.time_ms > now_ms) {
    // Made later than now by our clock: a clock ahead of ours, or a time
    // no host wrote. Either way the whole ban, and no sum that overflows.
    left = ban.secs;
  } else if (ban.secs) {
    int64_t end_ms = ban.time_ms + int64_t{ban.secs} * 1000;
    if (end_ms <= now_ms) return 0;
    int64_t secs = (end_ms - now_ms + 999) / 1000;
    // A clock behind the banning host's gives no more than the whole ban.
    left = secs > ban.secs ? ban.secs : static_cast<uint32_t>(secs);
  }
  auto width = static_cast<unsigned>(ban.len * 8);
  unsigned prefix = ban.prefix_len < width ? ban.prefix_len : width;
  return EncodeNetworkSecs(ban.addr, ban.len, prefix, left, out);
}
