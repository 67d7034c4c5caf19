/*
 * Works out a program's personality from raw ELF bytes. The file entry point loads the start of
 * the file and hands it to the byte-level one, which walks the program headers and scans note
 * segments until a BSD note settles the answer; without one the OS/ABI byte decides. No failure is
 * reported: an unreadable file, or a header that is not 64-bit little-endian ELF, yields the
 * default Linux id.
 */
#include "tests/bsdkernel/elfid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace bsdk {
namespace {

uint64_t Le(const uint8_t *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

// Walks one PT_NOTE's records; sets *id when a BSD one is there.
void ScanNotes(const uint8_t *p, size_t n, ElfId *id) {
  size_t at = 0;
  // next is checked against n before it becomes at, so this unsigned difference cannot wrap.
  while (n - at >= 12) {
    uint64_t namesz = Le(p + at, 4), descsz = Le(p + at + 4, 4), type = Le(p + at + 8, 4);
    size_t name_at = at + 12;
    // Name and descriptor are each padded to 4 bytes: a namesz of 7 takes 8, so the descriptor
    // starts 20 bytes into the record.
    size_t desc_at = name_at + ((namesz + 3) & ~uint64_t{3});
    size_t next = desc_at + ((descsz + 3) & ~uint64_t{3});
    if (namesz > n || descsz > n || next > n) return;
    const char *name = reinterpret_cast<const char *>(p + name_at);
    if (type == 1 && descsz >= 4) {
      if (namesz == 8 && memcmp(name, "FreeBSD", 8) == 0) {
        id->personality = Personality::kFreeBsd;
        id->os_version = static_cast<uint32_t>(Le(p + desc_at, 4));
        return;
      }
      if (namesz == 7 && memcmp(name, "NetBSD", 7) == 0) {
        id->personality = Personality::kNetBsd;
        id->os_version = static_cast<uint32_t>(Le(p + desc_at, 4));
        return;
      }
    }
    at = next;
  }
}

}  // namespace

ElfId IdentifyElf(const uint8_t *data, size_t size) {
  ElfId id;
  if (size < 64 || memcmp(data, "\177ELF", 4) != 0 || data[4] != 2 || data[5] != 1) return id;
  uint64_t phoff = Le(data + 32, 8), phentsize = Le(data + 54, 2), phnum = Le(data + 56, 2);
  // Testing phentsize first keeps the divisor from being zero and gives each header the 56 bytes
  // read below; dividing avoids a product that could overflow.
  if (phentsize < 56 || phoff > size || phnum > (size - phoff) / phentsize) phnum = 0;
  for (uint64_t i = 0; i < phnum && id.personality == Personality::kLinux; i++) {
    const uint8_t *ph = data + phoff + i * phentsize;
    if (Le(ph, 4) != 4) continue;  // PT_NOTE
    uint64_t off = Le(ph + 8, 8), filesz = Le(ph + 32, 8);
    if (off > size || filesz > size - off) continue;
    ScanNotes(data + off, filesz, &id);
  }
  if (id.personality != Personality::kLinux) return id;
  if (data[7] == 9) id.personality = Personality::kFreeBsd;
  if (data[7] == 2) id.personality = Personality::kNetBsd;
  return id;
}

ElfId IdentifyElfFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ElfId{};
  // A note segment reaching past these 64 KiB is skipped.
  std::vector<uint8_t> buf(64 * 1024);
  ssize_t n = pread(fd, buf.data(), buf.size(), 0);
  close(fd);
  if (n <= 0) return ElfId{};
  return IdentifyElf(buf.data(), static_cast<size_t>(n));
}

}  // namespace bsdk
