// Reader of the "SYMT" symbol table: one self-contained, little-endian
// table that is used in place once loaded.
//
//   0x00  4  "SYMT"               0x20  8  address base (lowest PT_LOAD)
//   0x04  4  version 1            0x28  8  address end (inclusive)
//   0x08  8  symbol count         0x30  8  in memory: name-offset array
//   0x10  8  table size           0x38  8  in memory: string pool
//   0x18  8  mapped size          0x40  4  offset of the name-offset array
//                                 0x44  4  offset of the string pool
//   0x48     per symbol: u32 first byte, u32 last byte (inclusive), both
//            from the address base, ascending and disjoint
//
// Plain C-style code with no allocation, exceptions or stdio, so that the
// daemon's run time (traces, check-failure reports) and zavtool share it.
// Lookups after SymtabInit only read memory and are async-signal-safe.
#ifndef DROPMOAT_RUNTIME_SYMTAB_H_
#define DROPMOAT_RUNTIME_SYMTAB_H_

#include <cstddef>
#include <cstdint>

// Field offsets of the table header.
enum : uint32_t {
  kSymtMagic = 0x00,
  kSymtVersion = 0x04,
  kSymtCount = 0x08,
  kSymtSize = 0x10,
  kSymtMapSize = 0x18,
  kSymtAddrBase = 0x20,
  kSymtAddrEnd = 0x28,
  kSymtNames = 0x30,
  kSymtPool = 0x38,
  kSymtNamesOffset = 0x40,
  kSymtPoolOffset = 0x44,
  kSymtHeaderSize = 0x48,
};

// Checks that the n bytes at table hold a usable table (header, arrays and
// every name inside the table's size, slots ascending and disjoint) and
// sets the two in-memory fields to table + their offsets. The memory must
// be writable and stay valid for as long as the table is used; it needs no
// alignment. Returns false, changing nothing, for bad bytes.
bool SymtabInit(void* table, size_t n);

// Number of symbols of an initialised table.
uint64_t SymtabCount(const void* table);

// Slot of the symbol whose bytes include addr, or -1 when none does.
int64_t SymtabFind(const void* table, uint64_t addr);

// Name and first address of a slot in [0, SymtabCount).
const char* SymtabSlotName(const void* table, uint64_t slot);
uint64_t SymtabSlotAddr(const void* table, uint64_t slot);
uint64_t SymtabSlotLast(const void* table, uint64_t slot);  // inclusive

// Name of the symbol holding addr, or nullptr; *delta (if given) receives
// addr minus the symbol's first address.
const char* SymtabName(const void* table, uint64_t addr, uint64_t* delta);

#endif
