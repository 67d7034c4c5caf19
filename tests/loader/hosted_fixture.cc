#include "tests/loader/hosted_fixture.h"

#include <string.h>
#include <sys/mman.h>

#include <stdexcept>

ElfPhdr Load(uint32_t flags, uint64_t offset, uint64_t vaddr, uint64_t filesz,
             uint64_t memsz) {
  return ElfPhdr{kPtLoad, flags, offset, vaddr, vaddr, filesz, memsz, 0x1000};
}

ElfPhdr Other(uint32_t type) { return ElfPhdr{type, 4, 0, 0, 0, 0, 0, 8}; }

std::string ElfHeader(uint16_t type, uint64_t entry, uint16_t phnum, uint64_t phoff) {
  ElfEhdr e{};
  memcpy(e.e_ident, "\177ELF\2\1\1\11", 8);
  e.e_type = type;
  e.e_machine = kEmX8664;
  e.e_version = 1;
  e.e_entry = entry;
  e.e_phoff = phoff;
  e.e_ehsize = 64;
  e.e_phentsize = 56;
  e.e_phnum = phnum;
  return std::string((const char*)&e, sizeof(e));
}

std::string ElfFile(uint16_t type, uint64_t entry, const std::vector<ElfPhdr>& phdrs,
                    size_t size) {
  std::string f = ElfHeader(type, entry, (uint16_t)phdrs.size(), 64);
  f.append((const char*)phdrs.data(), phdrs.size() * sizeof(ElfPhdr));
  for (const ElfPhdr& p : phdrs) {
    uint64_t end = p.p_offset + p.p_filesz;
    if (p.p_type == kPtLoad && end >= p.p_offset && end <= (1u << 20) && end > size) size = end;
  }
  if (f.size() < size) f.resize(size, '\0');
  return f;
}

std::string ZavNote() { return std::string("\4\0\0\0\4\0\0\0\1\0\0\0ZAV\0\x80\x77\x8e\x06", 20); }

std::string MarkedElfFile(uint16_t type, uint64_t entry, std::vector<ElfPhdr> phdrs,
                          size_t size) {
  phdrs.push_back(ElfPhdr{kPtNote, kPfR, kMarkAt, 0, 0, 20, 20, 4});
  std::string f = ElfFile(type, entry, phdrs, size);
  f.replace(kMarkAt, 20, ZavNote());
  return f;
}

std::string Statement(const std::string& bytes) {
  std::string s = "printf '";
  for (unsigned char c : bytes) {
    char esc[5];
    snprintf(esc, sizeof(esc), "\\%03o", c);
    s += esc;
  }
  return s + "' >&7\n";
}

Arena::Arena() {
  size_t len = 2 << 20;
  raw = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::runtime_error("arena mmap");
  base = ((uintptr_t)raw + 0xffff) & ~(uintptr_t)0xffff;
  memset((void*)base, 0xaa, 1 << 20);
}

Arena::~Arena() { munmap(raw, 2 << 20); }

std::vector<std::pair<long, long>> LinuxAuxv(long pagesz) {
  return {{kAtPhdr, 0x7f000040}, {kAtPhent, 56}, {kAtPhnum, 4}, {kAtPagesz, pagesz},
          {9, 0x7f00034e}, {kAtFlags, 0}};
}

std::vector<FakeCall> CallsOf(FakeSys kind) {
  std::vector<FakeCall> out;
  for (const FakeCall& c : g_fake.calls) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}
