// Test helper: netlink fields appended in the host's byte order, as the
// kernel writes them, for hand-made answers.
#ifndef DROPMOAT_TESTS_NFT_PUT_BYTES_H_
#define DROPMOAT_TESTS_NFT_PUT_BYTES_H_

#include <cstdint>
#include <cstring>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes* b, uint16_t v) {
  uint8_t x[2];
  memcpy(x, &v, 2);
  b->insert(b->end(), x, x + 2);
}

inline void Put32(Bytes* b, uint32_t v) {
  uint8_t x[4];
  memcpy(x, &v, 4);
  b->insert(b->end(), x, x + 4);
}

#endif
