// libFuzzer target for the SYMT reader: whatever bytes a table entry holds,
// SymtabInit either refuses them or every lookup stays inside them and
// returns a slot that holds the address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runtime/symtab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy of exactly `size` bytes, so that ASan sees any overread.
  unsigned char* table = static_cast<unsigned char*>(malloc(size ? size : 1));
  if (size) memcpy(table, data, size);
  if (SymtabInit(table, size)) {
    uint64_t count = SymtabCount(table);
    uint64_t base = 0;
    memcpy(&base, table + kSymtAddrBase, 8);
    for (uint64_t i = 0; i < count && i < 64; ++i) {
      if (strlen(SymtabSlotName(table, i)) >= size) abort();
      uint64_t first = SymtabSlotAddr(table, i), last = SymtabSlotLast(table, i);
      for (uint64_t a : {first, last, first - 1, last + 1}) {
        int64_t slot = SymtabFind(table, a);
        if (slot < 0) continue;
        uint32_t off = static_cast<uint32_t>(a - base);
        uint32_t lo = static_cast<uint32_t>(SymtabSlotAddr(table, slot) - base);
        uint32_t hi = static_cast<uint32_t>(SymtabSlotLast(table, slot) - base);
        if (off < lo || off > hi) abort();
      }
      if (SymtabFind(table, first) != static_cast<int64_t>(i)) abort();
    }
  }
  free(table);
  return 0;
}
