#include "image/build/pe_header.h"

#include <cstring>

#include "image/io/le_bytes.h"

namespace {

const char* SectionName(const ViewSegment& s) {
  if (s.prot & kProtExec) return ".text";
  if (s.prot & kProtWrite) return ".data";
  return ".rdata";
}

uint32_t SectionCharacteristics(const ViewSegment& s) {
  if (s.prot & kProtExec) return 0x60000020;  // code, execute, read
  uint32_t c = 0x40000040;                    // initialized data, read
  if (s.prot & kProtWrite) c |= 0x80000000;
  if (s.has_bss) c |= 0x80;  // uninitialized data
  return c;
}

}  // namespace

std::string MakePeHeader(const std::vector<ViewSegment>& segments, uint64_t entry) {
  std::string h;
  h.append("PE\0\0", 4);
  // COFF file header.
  AppendLe(&h, 0x8664, 2);  // x86-64
  AppendLe(&h, segments.size(), 2);
  AppendLe(&h, 0, 4);  // TimeDateStamp: none, so that builds are reproducible
  AppendLe(&h, 0, 4);  // PointerToSymbolTable
  AppendLe(&h, 0, 4);  // NumberOfSymbols
  AppendLe(&h, kPeOptionalHeaderSize, 2);
  // Relocations stripped, executable, large-address aware, debug stripped.
  AppendLe(&h, 0x0223, 2);
  // Optional header, PE32+.
  uint64_t image_end = 0;
  for (const ViewSegment& s : segments) image_end = s.vaddr + s.vmsize;
  AppendLe(&h, 0x20B, 2);
  h.push_back(14);  // linker version
  h.push_back(15);
  AppendLe(&h, 0, 4);  // SizeOfCode
  AppendLe(&h, 0, 4);  // SizeOfInitializedData
  AppendLe(&h, 0, 4);  // SizeOfUninitializedData
  AppendLe(&h, entry - kPeImageBase, 4);
  AppendLe(&h, 0, 4);  // BaseOfCode
  AppendLe(&h, kPeImageBase, 8);
  AppendLe(&h, kPeSectionAlignment, 4);
  AppendLe(&h, kPeFileAlignment, 4);
  AppendLe(&h, 10, 2);  // operating system version 10.0
  AppendLe(&h, 0, 2);
  AppendLe(&h, 0, 2);  // image version 0.0
  AppendLe(&h, 0, 2);
  AppendLe(&h, 6, 2);  // subsystem version 6.0
  AppendLe(&h, 0, 2);
  AppendLe(&h, 0, 4);                                                       // Win32VersionValue
  AppendLe(&h, AlignUp(image_end - kPeImageBase, kPeSectionAlignment), 4);  // SizeOfImage
  AppendLe(&h, segments.front().vaddr - kPeImageBase, 4);                   // SizeOfHeaders
  AppendLe(&h, 0, 4);                                                       // CheckSum
  AppendLe(&h, 3, 2);                                                       // console
  AppendLe(&h, 0x0120, 2);   // high-entropy address space, NX compatible
  AppendLe(&h, 0x10000, 8);  // stack reserve
  AppendLe(&h, 0x1000, 8);   // stack commit
  AppendLe(&h, 0, 8);        // heap reserve
  AppendLe(&h, 0, 8);        // heap commit
  AppendLe(&h, 0, 4);        // LoaderFlags
  AppendLe(&h, 2, 4);        // NumberOfRvaAndSizes: export and import, both empty
  AppendLe(&h, 0, 8);
  AppendLe(&h, 0, 8);
  for (const ViewSegment& s : segments) {
    char name[8] = {};
    std::memcpy(name, SectionName(s), std::strlen(SectionName(s)));
    h.append(name, 8);
    uint64_t rva = s.vaddr - kPeImageBase;
    AppendLe(&h, s.vmsize, 4);    // VirtualSize
    AppendLe(&h, rva, 4);         // VirtualAddress
    AppendLe(&h, s.filesize, 4);  // SizeOfRawData
    AppendLe(&h, rva, 4);         // PointerToRawData = relative address
    AppendLe(&h, 0, 4);           // PointerToRelocations
    AppendLe(&h, 0, 4);           // PointerToLinenumbers
    AppendLe(&h, 0, 2);
    AppendLe(&h, 0, 2);
    AppendLe(&h, SectionCharacteristics(s), 4);
  }
  return h;
}
