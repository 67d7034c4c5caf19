#include "tests/loader/run/elf_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zavtest {

uint64_t GetLe(std::string_view bytes, uint64_t offset, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    uint64_t at = offset + i;
    uint64_t b = at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
    v |= b << (8 * i);
  }
  return v;
}

void PutLe(std::string& bytes, uint64_t offset, uint64_t value, unsigned width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, '\0');
  for (unsigned i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

void PutBytes(std::string& file, uint64_t offset, std::string_view part) {
  if (file.size() < offset + part.size()) file.resize(offset + part.size(), '\0');
  file.replace(offset, part.size(), part);
}

std::string EncodeEhdr(const Ehdr& h) {
  std::string b(64, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(h.magic[i]);
  b[4] = static_cast<char>(h.cls);
  b[5] = static_cast<char>(h.data);
  b[6] = static_cast<char>(h.ident_version);
  b[7] = static_cast<char>(h.osabi);
  PutLe(b, 16, h.type, 2);
  PutLe(b, 18, h.machine, 2);
  PutLe(b, 20, h.version, 4);
  PutLe(b, 24, h.entry, 8);
  PutLe(b, 32, h.phoff, 8);
  PutLe(b, 40, h.shoff, 8);
  PutLe(b, 48, h.flags, 4);
  PutLe(b, 52, h.ehsize, 2);
  PutLe(b, 54, h.phentsize, 2);
  PutLe(b, 56, h.phnum, 2);
  PutLe(b, 58, h.shentsize, 2);
  PutLe(b, 60, h.shnum, 2);
  PutLe(b, 62, h.shstrndx, 2);
  return b;
}

std::string EncodePhdr(const Phdr& p) {
  std::string b(56, '\0');
  PutLe(b, 0, p.type, 4);
  PutLe(b, 4, p.flags, 4);
  PutLe(b, 8, p.offset, 8);
  PutLe(b, 16, p.vaddr, 8);
  PutLe(b, 24, p.paddr, 8);
  PutLe(b, 32, p.filesz, 8);
  PutLe(b, 40, p.memsz, 8);
  PutLe(b, 48, p.align, 8);
  return b;
}

std::string EncodePhdrs(const std::vector<Phdr>& table) {
  std::string b;
  for (const Phdr& p : table) b += EncodePhdr(p);
  return b;
}

Ehdr DecodeEhdr(std::string_view f) {
  Ehdr h;
  for (int i = 0; i < 4; ++i) h.magic[i] = static_cast<uint8_t>(GetLe(f, i, 1));
  h.cls = static_cast<uint8_t>(GetLe(f, 4, 1));
  h.data = static_cast<uint8_t>(GetLe(f, 5, 1));
  h.ident_version = static_cast<uint8_t>(GetLe(f, 6, 1));
  h.osabi = static_cast<uint8_t>(GetLe(f, 7, 1));
  h.type = static_cast<uint16_t>(GetLe(f, 16, 2));
  h.machine = static_cast<uint16_t>(GetLe(f, 18, 2));
  h.version = static_cast<uint32_t>(GetLe(f, 20, 4));
  h.entry = GetLe(f, 24, 8);
  h.phoff = GetLe(f, 32, 8);
  h.shoff = GetLe(f, 40, 8);
  h.flags = static_cast<uint32_t>(GetLe(f, 48, 4));
  h.ehsize = static_cast<uint16_t>(GetLe(f, 52, 2));
  h.phentsize = static_cast<uint16_t>(GetLe(f, 54, 2));
  h.phnum = static_cast<uint16_t>(GetLe(f, 56, 2));
  h.shentsize = static_cast<uint16_t>(GetLe(f, 58, 2));
  h.shnum = static_cast<uint16_t>(GetLe(f, 60, 2));
  h.shstrndx = static_cast<uint16_t>(GetLe(f, 62, 2));
  return h;
}

std::vector<Phdr> DecodePhdrs(std::string_view f, uint64_t phoff, unsigned phnum) {
  std::vector<Phdr> t;
  for (unsigned i = 0; i < phnum; ++i) {
    uint64_t o = phoff + 56ull * i;
    Phdr p;
    p.type = static_cast<uint32_t>(GetLe(f, o, 4));
    p.flags = static_cast<uint32_t>(GetLe(f, o + 4, 4));
    p.offset = GetLe(f, o + 8, 8);
    p.vaddr = GetLe(f, o + 16, 8);
    p.paddr = GetLe(f, o + 24, 8);
    p.filesz = GetLe(f, o + 32, 8);
    p.memsz = GetLe(f, o + 40, 8);
    p.align = GetLe(f, o + 48, 8);
    t.push_back(p);
  }
  return t;
}

std::string Build(const ElfFile& f) {
  std::string out = f.body;
  Ehdr h = f.header;
  h.phnum = f.phnum.value_or(static_cast<uint16_t>(f.table.size()));
  PutBytes(out, 0, EncodeEhdr(h));
  if (f.header.phoff < (1u << 20)) PutBytes(out, f.header.phoff, EncodePhdrs(f.table));
  if (f.cut) out.resize(*f.cut);
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, std::string_view bytes, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<size_t>(n);
  }
  fchmod(fd, mode);
  close(fd);
}

}  // namespace zavtest
