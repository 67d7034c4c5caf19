// libFuzzer target: any datagram as the kernel's answer. It is matched to a
// batch of four messages, and every answer in it read as an element dump;
// nothing may read outside the datagram, and each outcome stays 0, an errno
// or none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nft/nft_answer.h"
#include "nft/nft_socket.h"

namespace {

void Ignore(const char*, uint32_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int errors[4];
  for (int& e : errors) e = kNftNoAnswer;
  TakeAnswers(data, size, 100, 4, errors, Ignore);
  for (int e : errors) {
    if (e != kNftNoAnswer && (e < 0 || e > 4095)) abort();
  }
  size_t off = 0;
  NlAnswer a;
  const char* why;
  std::vector<NftElement> els;
  while (NextAnswer(data, size, &off, &a, &why) == kNlAnswer) {
    if (a.payload + a.payload_len > data + size) abort();
    ReadElements(a, &els, &why);
  }
  for (const NftElement& e : els) {
    if (e.addr.len != 4 && e.addr.len != 16) abort();
  }
  return 0;
}
