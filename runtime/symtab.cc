/*
 * Validates a symbol table once, then answers lookups from it in place. SymtabInit must succeed
 * first: it checks the bounds and ordering that the other functions rely on without checking
 * again, and stores the absolute addresses SymtabSlotName follows. An address is turned into an
 * offset from the base, found by binary search over the slots, and its slot number then leads to
 * the name.
 */
#include "runtime/symtab.h"

#include <cstring>

namespace {

// memcpy is used because the table may lie at any alignment.
uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;  // the run time only targets little-endian machines
}

uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

const unsigned char* Bytes(const void* table) {
  return static_cast<const unsigned char*>(table);
}

const unsigned char* Slot(const void* table, uint64_t slot) {
  return Bytes(table) + kSymtHeaderSize + 8 * slot;
}

}  // namespace

bool SymtabInit(void* table, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(table);
  if (n < kSymtHeaderSize || memcmp(p + kSymtMagic, "SYMT", 4) != 0 ||
      Load32(p + kSymtVersion) != 1)
    return false;
  uint64_t size = Load64(p + kSymtSize);
  uint64_t count = Load64(p + kSymtCount);
  uint64_t names = Load32(p + kSymtNamesOffset);
  uint64_t pool = Load32(p + kSymtPoolOffset);
  // Every bound below is a comparison against what remains, so no sum of
  // the table's own numbers can wrap.
  if (size < kSymtHeaderSize || size > n) return false;
  // Dividing keeps 8 * count from overflowing in the next check.
  if (count > (size - kSymtHeaderSize) / 8) return false;
  if (names < kSymtHeaderSize + 8 * count || names > size) return false;
  if (count > (size - names) / 4) return false;
  // With a zero as the table's last byte, any name that starts inside the pool also ends inside
  // the table.
  if (pool >= size || p[size - 1] != 0) return false;  // names end inside
  uint32_t prev_last = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t first = Load32(Slot(p, i)), last = Load32(Slot(p, i) + 4);
    // Ranges must ascend without touching: after 0x10 to 0x1f the next may start at 0x20 but not
    // at 0x1f. SymtabFind's search depends on this.
    if (last < first || (i > 0 && first <= prev_last)) return false;
    if (Load32(p + names + 4 * i) >= size - pool) return false;
    prev_last = last;
  }
  // These are absolute addresses, so a table moved or copied afterwards needs SymtabInit again.
  // They are written last, so a rejected table stays unchanged.
  uint64_t names_addr = reinterpret_cast<uintptr_t>(p + names);
  uint64_t pool_addr = reinterpret_cast<uintptr_t>(p + pool);
  memcpy(p + kSymtNames, &names_addr, 8);
  memcpy(p + kSymtPool, &pool_addr, 8);
  return true;
}

uint64_t SymtabCount(const void* table) {
  return Load64(Bytes(table) + kSymtCount);
}

int64_t SymtabFind(const void* table, uint64_t addr) {
  uint32_t off = static_cast<uint32_t>(addr - Load64(Bytes(table) + kSymtAddrBase));
  uint64_t lo = 0, hi = SymtabCount(table);
  while (lo < hi) {
    // The midpoint without forming lo + hi, which could overflow: for 3 and 8 it is 0 + (11 >> 1)
    // = 5.
    uint64_t mid = (lo & hi) + ((lo ^ hi) >> 1);
    const unsigned char* s = Slot(table, mid);
    if (off < Load32(s)) {
      hi = mid;
    } else if (off > Load32(s + 4)) {
      lo = mid + 1;
    } else {
      return static_cast<int64_t>(mid);
    }
  }
  // The address falls in a gap between symbols or outside them all.
  return -1;
}

// The slot is not checked here; it must be below SymtabCount.
const char* SymtabSlotName(const void* table, uint64_t slot) {
  const unsigned char* names = reinterpret_cast<const unsigned char*>(
      static_cast<uintptr_t>(Load64(Bytes(table) + kSymtNames)));
  const char* pool = reinterpret_cast<const char*>(
      static_cast<uintptr_t>(Load64(Bytes(table) + kSymtPool)));
  return pool + Load32(names + 4 * slot);
}

uint64_t SymtabSlotAddr(const void* table, uint64_t slot) {
  return Load64(Bytes(table) + kSymtAddrBase) + Load32(Slot(table, slot));
}

uint64_t SymtabSlotLast(const void* table, uint64_t slot) {
  return Load64(Bytes(table) + kSymtAddrBase) + Load32(Slot(table, slot) + 4);
}

const char* SymtabName(const void* table, uint64_t addr, uint64_t* delta) {
  int64_t slot = SymtabFind(table, addr);
  // On a miss *delta is left as it was.
  if (slot < 0) return nullptr;
  if (delta) {
    uint32_t off = static_cast<uint32_t>(addr - Load64(Bytes(table) + kSymtAddrBase));
    *delta = off - Load32(Slot(table, static_cast<uint64_t>(slot)));
  }
  return SymtabSlotName(table, static_cast<uint64_t>(slot));
}
