/*
 * Builds ELF structures as little-endian byte strings: a file header filled in by position,
 * program headers prepared as structs and then encoded in order, and notes appended back to back.
 * The functions share no state, so the caller must keep the entry count, offsets and sizes passed
 * to one consistent with what the others return.
 */
#include "image/build/elf_headers.h"

#include <cstring>

#include "image/io/le_bytes.h"

std::string MakeStatementHeader(uint64_t entry, uint64_t phoff, uint16_t phnum, uint32_t flags,
                                uint16_t machine) {
  // Zero filling matters: fields not stored below, the section header ones included, stay 0.
  std::string h(kElfHeaderSize, '\0');
  std::memcpy(h.data(), "\177ELF", 4);
  h[kEiClass] = kElfClass64;
  h[kEiData] = kElfData2Lsb;
  h[kEiVersion] = 1;
  h[kEiOsabi] = 9;  // FreeBSD: that kernel wants its brand, the others ignore it
  PutLe(&h, kEhType, kEtExec, 2);
  PutLe(&h, kEhMachine, machine, 2);
  PutLe(&h, kEhVersion, 1, 4);
  PutLe(&h, kEhEntry, entry, 8);
  PutLe(&h, kEhPhoff, phoff, 8);
  PutLe(&h, kEhFlags, flags, 4);
  PutLe(&h, kEhEhsize, kElfHeaderSize, 2);
  PutLe(&h, kEhPhentsize, kElfPhdrSize, 2);
  PutLe(&h, kEhPhnum, phnum, 2);
  return h;
}

namespace {

void AppendNote(std::string* s, const char* name, uint32_t desc) {
  size_t namesz = std::strlen(name) + 1;
  AppendLe(s, namesz, 4);
  AppendLe(s, 4, 4);
  AppendLe(s, 1, 4);
  s->append(name, namesz);
  // The padding is not counted in namesz. "NetBSD" has namesz 7 and one pad byte, so its note
  // takes 12 + 8 + 4 = 24 bytes.
  s->append(AlignUp(namesz, 4) - namesz, '\0');
  AppendLe(s, desc, 4);
}

}  // namespace

std::string MakeNotes(bool outer) {
  std::string s;
  if (outer) AppendNote(&s, "ZAV", kZavNoteVersion);
  AppendNote(&s, "OpenBSD", 0);
  AppendNote(&s, "NetBSD", kNetbsdNoteVersion);
  return s;
}

std::string EncodePhdrTable(const std::vector<ElfPhdr>& table) {
  std::string s;
  for (const ElfPhdr& p : table) s += EncodeElfPhdr(p);
  return s;
}

ElfPhdr HeaderRegionLoad(uint64_t base, uint64_t size, uint64_t align) {
  ElfPhdr head;
  head.type = kPtLoad;
  head.flags = kPfR;
  head.vaddr = head.paddr = base;
  head.filesz = head.memsz = size;
  head.align = align;
  return head;
}

ElfPhdr ImageNotesEntry(uint64_t base, uint64_t offset, uint64_t size) {
  ElfPhdr note;
  note.type = kPtNote;
  note.flags = kPfR;
  note.offset = offset;
  // Holds because HeaderRegionLoad maps the file's start at base.
  note.vaddr = note.paddr = base + offset;
  note.filesz = note.memsz = size;
  note.align = 4;
  return note;
}
