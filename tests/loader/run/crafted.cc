#include "tests/loader/run/crafted.h"

#include <string>

#include "tests/loader/run/tiny_code.h"

namespace zavtest {

namespace {

Phdr Load(uint32_t flags, uint64_t offset, uint64_t vaddr, uint64_t filesz, uint64_t memsz) {
  return Phdr{kPtLoad, flags, offset, vaddr, vaddr, filesz, memsz, 0x1000};
}

}  // namespace

ElfFile TinyExec() {
  ElfFile f;
  f.header.type = kEtExec;
  f.header.entry = kTinyBase + kTinyCode;
  TinyCode c(kTinyBase + kTinyCode);
  c.WriteStdout(kTinyBase + kTinySize - 3, 3);
  c.Exit(0);
  f.body.assign(kTinySize, '\0');
  PutBytes(f.body, kTinyCode, c.bytes());
  PutBytes(f.body, kTinySize - 3, "ok\n");
  f.table = {Load(kPfR | kPfX, 0, kTinyBase, kTinySize, kTinySize)};
  return f;
}

ElfFile BssExec() {
  ElfFile f;
  f.header.entry = kTinyBase + kTinyCode;
  f.body.assign(0x4000, '\0');
  f.body.replace(0x1000, 0x1000, 0x1000, '\xab');
  f.body.replace(0x2000, 0x1000, 0x1000, '\xcd');
  f.body.replace(0x3000, 0x1000, 0x1000, '\xef');
  PutBytes(f.body, 0xff0, "ok\n");
  f.table = {
      Load(kPfR | kPfX, 0, kTinyBase, 0x1000, 0x1000),
      Load(kPfR, 0x1000, 0x601000, 0x800, 0x4000),
      Load(kPfR | kPfW, 0x2000, 0x702000, 0x100, 0x100),
      Load(kPfR | kPfW, 0x10, 0x803010, 0, 0x2000),
      Load(kPfR | kPfW, 0x3000, 0x903000, 0x80, 0x1000),
  };
  TinyCode c(kTinyBase + kTinyCode);
  // read-only segment: file bytes, wiped tail of the file page, extra bss
  c.ExpectByte(0x6017ff, 0xab, 1);
  c.ExpectByte(0x601800, 0, 2);
  c.ExpectByte(0x601fff, 0, 3);
  c.ExpectByte(0x602000, 0, 4);
  c.ExpectByte(0x604fff, 0, 5);
  // writable segment without bss: the rest of its file page shows through
  c.ExpectByte(0x7020ff, 0xcd, 6);
  c.ExpectByte(0x702100, 0xcd, 7);
  c.StoreByte(0x702100, 0x11);
  c.ExpectByte(0x702100, 0x11, 8);
  // pure bss at an unaligned address
  c.ExpectByte(0x803010, 0, 9);
  c.ExpectByte(0x80500f, 0, 10);
  c.StoreByte(0x80500f, 0x22);
  c.ExpectByte(0x80500f, 0x22, 11);
  // writable segment whose bss shares its page
  c.ExpectByte(0x90307f, 0xef, 12);
  c.ExpectByte(0x903080, 0, 13);
  c.ExpectByte(0x903fff, 0, 14);
  c.StoreByte(0x903fff, 0x33);
  c.WriteStdout(kTinyBase + 0xff0, 3);
  c.Exit(0);
  PutBytes(f.body, kTinyCode, c.bytes());
  return f;
}

ElfFile TinyDyn() {
  ElfFile f;
  f.header.type = kEtDyn;
  f.header.entry = kTinyCode;
  const std::string text = "ok\n";
  f.body.assign(0x1000 + text.size(), '\0');
  PutBytes(f.body, 0x1000, text);
  f.table = {
      Load(kPfR | kPfX, 0, 0, 0x1000, 0x1000),
      Load(kPfR | kPfW, 0x1000, 0x10000, text.size(), 0x3000),
  };
  TinyCode c(kTinyCode);
  c.ExpectByte(0x10000, 'o', 1);
  c.ExpectByte(0x10000 + text.size(), 0, 2);
  c.ExpectByte(0x12fff, 0, 3);
  c.StoreByte(0x12fff, 0x44);
  c.ExpectByte(0x12fff, 0x44, 4);
  c.WriteStdout(0x10000, static_cast<uint32_t>(text.size()));
  c.Exit(0);
  PutBytes(f.body, kTinyCode, c.bytes());
  return f;
}

}  // namespace zavtest
