// Small builders for the loader's hosted unit tests: ELF files made from a
// table of program headers, header statements, and a page-aligned arena
// of real memory for segments the fake maps "successfully".
#pragma once

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "loader/elf.h"
#include "loader/hosted_syscall.h"

ElfPhdr Load(uint32_t flags, uint64_t offset, uint64_t vaddr, uint64_t filesz,
             uint64_t memsz);
ElfPhdr Other(uint32_t type);

// A 64-byte x86-64 header (e_phnum from phnum, e_phoff from phoff).
std::string ElfHeader(uint16_t type, uint64_t entry, uint16_t phnum, uint64_t phoff);

// Header at 0, program headers at 64, zero-padded to size bytes, or on
// to the end of the furthest load's file bytes when that lies within
// 1 MiB (a test of cut files cuts the result).
std::string ElfFile(uint16_t type, uint64_t entry, const std::vector<ElfPhdr>& phdrs,
                    size_t size = 4096);

// The note that marks a program of ours: "ZAV", type 1, version 1.10.
std::string ZavNote();

// ElfFile with a PT_NOTE appended to the table for a ZavNote at kMarkAt.
constexpr size_t kMarkAt = 0xf00;
std::string MarkedElfFile(uint16_t type, uint64_t entry, std::vector<ElfPhdr> phdrs,
                          size_t size = 4096);

// printf '...' >&7 with every byte as a three-digit octal escape.
std::string Statement(const std::string& bytes);

// 1 MiB of read-write memory aligned to 64 KiB; filled with 0xAA.
struct Arena {
  Arena();
  ~Arena();
  uintptr_t base;
  void* raw;
};

std::vector<std::pair<long, long>> LinuxAuxv(long pagesz = 4096);

// The calls of one kind, in order.
std::vector<FakeCall> CallsOf(FakeSys kind);
