// The Mach-O and PE views of the x86-64 program.
#include "image/inspect/inspector.h"

#include <string>
#include <utility>

namespace zavinfo {

// Prints and checks the Mach-O and PE headers of the x86-64 program, holding both to one rule:
// address equals file offset plus 0x3f0000. Macho walks the load commands and then looks for the
// start address among the executable segments it collected. Pe settles how many sections there are
// before it trusts the table, then checks each section and passes its flags to PeSectionFlags.
// That method compares them with the ELF segments in x86_loads_, so these must be filled in before
// Pe runs. Most mismatches are recorded and the checks go on; a bad range, signature or section
// count that cannot be repaired ends the method.
void Inspector::Macho(uint64_t off, uint64_t size, uint64_t base, const std::string& label) {
  std::string w = label + " Mach-O header at " + HexString(off);
  // The fixed header takes 32 bytes, so a smaller size leaves no room for the fields read below.
  if (!Inside(off, size) || size < 32) {
    Broken(off, w + ": expected " + std::to_string(size) + " bytes inside the file");
    return;
  }
  Line("== " + w + ", " + std::to_string(size) + " bytes");
  ExpectEq(U(off, 4), 0xFEEDFACF, off, w + ": magic");
  ExpectEq(U(off + 4, 4), 0x01000007, off + 4, w + ": cputype");
  ExpectEq(U(off + 12, 4), 2, off + 12, w + ": filetype");
  uint64_t ncmds = U(off + 16, 4), sizeofcmds = U(off + 20, 4);
  ExpectEq(32 + sizeofcmds, size, off + 20, w + ": 32 + sizeofcmds (the size the launcher copies)");
  // The walk ends at the smaller of the given size and the header's own claim, so an oversized
  // sizeofcmds cannot widen the range that commands are accepted in.
  uint64_t p = off + 32, end = off + std::min(size, 32 + sizeofcmds);
  uint64_t rip = 0;
  // Collected here and tested after the loop, because the thread command may come before the
  // segment that holds its rip.
  std::vector<std::pair<uint64_t, uint64_t>> exec_ranges;
  for (uint64_t i = 0; i < ncmds; ++i) {
    uint64_t cmd = U(p, 4), cmdsize = U(p + 4, 4);
    // A command has to cover at least its own two 4-byte words. A size of 0 would also leave p
    // where it is, and the loop would read the same command again.
    if (cmdsize < 8 || p + cmdsize > end) {
      Broken(p, w + ": load command " + std::to_string(i + 1) + " runs past sizeofcmds");
      return;
    }
    if (cmd == 0x19) {
      std::string name = b_.substr(p + 8, 16);
      // A name that fills all 16 bytes has no zero byte; find then returns npos and substr keeps
      // the whole field.
      name = name.substr(0, name.find('\0'));
      uint64_t vmaddr = U(p + 24, 8), vmsize = U(p + 32, 8), fileoff = U(p + 40, 8),
               filesize = U(p + 48, 8);
      uint64_t initprot = U(p + 60, 4);
      Line("   LC_SEGMENT_64 " + name + ": address " + HexString(vmaddr) + ", size " +
           HexString(vmsize) + ", file " + HexString(fileoff) + " +" + HexString(filesize) +
           ", protection " + std::to_string(U(p + 56, 4)) + "/" + std::to_string(initprot));
      // A segment without file bytes is plain zero-filled memory, so it has no file offset to
      // relate its address to.
      if (filesize != 0) {
        ExpectEq(vmaddr - (base + fileoff), kX86Bias, p + 24,
                 w + ": segment " + name + ": address - file offset (address = offset + 0x3f0000)");
        Expect(InsideFrom(base, fileoff, filesize), p + 40,
               w + ": segment " + name + ": expected inside the file");
        Expect(filesize <= vmsize, p + 48,
               w + ": segment " + name + ": expected filesize <= vmsize");
      }
      // In Mach-O protections execute is bit 4, whereas in ELF p_flags it is bit 1.
      if (initprot & 4) exec_ranges.push_back({vmaddr, vmsize});
    } else if (cmd == 5) {
      // The register state follows four 4-byte words: cmd, cmdsize, flavour and count. Sixteen
      // 8-byte registers come before rip, which puts it at byte 16 + 128 = 144 of the command.
      rip = U(p + 16 + 16 * 8, 8);
      Line("   LC_UNIXTHREAD: flavour " + std::to_string(U(p + 8, 4)) + ", rip " + HexString(rip));
    } else {
      Line("   load command " + HexString(cmd) + ", " + std::to_string(cmdsize) + " bytes");
    }
    p += cmdsize;
  }
  bool ok = false;
  for (auto& r : exec_ranges) ok = ok || (rip >= r.first && rip - r.first < r.second);
  Expect(ok, off,
         w + ": expected the thread's rip " + HexString(rip) + " inside an executable segment");
}

namespace {

// How a section is named in messages: by its name when that is readable,
// else by its place in the table.
std::string SectionLabel(uint64_t index, const std::string& raw) {
  std::string name = raw.substr(0, raw.find('\0'));
  bool readable = !name.empty();
  // The unsigned type makes bytes from 0x80 up compare as large values, so they count as
  // unreadable. A space does too.
  for (unsigned char c : name) readable = readable && c > 0x20 && c < 0x7F;
  std::string n = "section " + std::to_string(index);
  if (readable) return n + " (" + name + ")";
  // Pe searches the label for the text " (no name)" to recognise an entry without a name, so the
  // wording must stay the same in both places.
  return n + (name.empty() ? " (no name)" : " (unreadable name \"" + Printable(name) + "\")");
}

}  // namespace

void Inspector::Pe(uint64_t off) {
  std::string w = "PE header at " + HexString(off);
  // Covers the 4-byte signature, the 20-byte COFF header and the first 0x80 bytes of the optional
  // header, which hold the optional header fields read below. The explicit length 4 keeps the two
  // zero bytes in the compared string.
  if (!Inside(off, 24 + 0x80) || b_.compare(off, 4, std::string("PE\0\0", 4)) != 0) {
    Broken(off, w + ": expected the signature \"PE\" and two zero bytes where e_lfanew points");
    return;
  }
  uint64_t nsec = U(off + 6, 2), optsize = U(off + 20, 2);
  uint64_t opt = off + 24;
  uint64_t entry = U(opt + 16, 4), base = U(opt + 24, 8), align = U(opt + 32, 4);
  uint64_t image_size = U(opt + 56, 4), headers_size = U(opt + 60, 4);
  // The section table follows the optional header, whose size is read from the file. With a size
  // of 0xf0 and three sections, hsize is 24 + 240 + 120 = 384 bytes.
  uint64_t sec = opt + optsize;
  uint64_t hsize = sec + 40 * nsec - off;
  Line("== " + w + ", " + std::to_string(hsize) + " bytes: machine " + HexString(U(off + 4, 2)) +
       ", " + std::to_string(nsec) + " sections, entry " + HexString(entry) + ", image base " +
       HexString(base) + ", size of image " + HexString(image_size) + ", size of headers " +
       HexString(headers_size));
  ExpectEq(U(off + 4, 2), 0x8664, off + 4, w + ": Machine");
  ExpectEq(U(opt, 2), 0x20B, opt, w + ": optional header magic (PE32+)");
  ExpectEq(base, kX86Bias, opt + 24, w + ": ImageBase");
  // A wrong count makes every later entry a misreading of the bytes after
  // the table: it is the one problem reported then. Windows takes at most
  // 96 sections, and the headers it maps (SizeOfHeaders) hold the table.
  if (nsec == 0 || nsec > 96 || !Inside(sec, 40 * nsec) || sec + 40 * nsec > headers_size) {
    Broken(off + 6,
           w + ": NumberOfSections: expected 1 to 96 sections whose table (40 bytes each from " +
               HexString(sec) + ") ends inside the file and by SizeOfHeaders " +
               HexString(headers_size) + ", found " + std::to_string(nsec));
    return;
  }
  // A count within those bounds can still be wrong: the entries the table
  // really holds are the chain of adjacent sections, each at the file offset
  // of its address, that ends at SizeOfImage.
  uint64_t chain_end = 0;
  for (uint64_t k = 1; k <= 96 && Inside(sec, 40 * k) && sec + 40 * k <= headers_size; ++k) {
    uint64_t s = sec + 40 * (k - 1);
    uint64_t vsize = U(s + 8, 4), rva = U(s + 12, 4), raw = U(s + 20, 4);
    if (SectionLabel(k, b_.substr(s, 8)).find(" (no name)") != std::string::npos || raw != rva ||
        (k > 1 && rva != chain_end) || align == 0)
      break;
    // With alignment 0x1000, a section at 0x1000 of virtual size 0x1234 ends at 0x2234, rounded up
    // to 0x3000. The next entry has to start there, or the chain is complete if SizeOfImage is
    // 0x3000.
    chain_end = AlignUp(rva + vsize, align);
    if (chain_end == image_size) {
      if (k != nsec) {
        Broken(off + 6, w + ": NumberOfSections: expected " + std::to_string(k) +
                            " (the table's entries whose adjacent sections end at SizeOfImage " +
                            HexString(image_size) + "), found " + std::to_string(nsec));
        // The rest of the method goes on with the count that the chain proves, so one wrong number
        // does not bring a problem for each misread entry. If no chain reaches SizeOfImage, the
        // recorded count stays.
        nsec = k;
        hsize = sec + 40 * nsec - off;
      }
      break;
    }
  }
  // Added only now because hsize depends on the settled section count.
  if (inner_base_ != 0)
    Add(&inner_regions_, off - inner_base_, hsize,
        "PE header: signature, COFF, optional header, sections", "Windows");
  bool entry_ok = false;
  uint64_t next_rva = 0;
  for (uint64_t i = 0; i < nsec; ++i) {
    uint64_t s = sec + 40 * i;
    std::string raw_name = b_.substr(s, 8);
    std::string name = raw_name.substr(0, raw_name.find('\0'));
    std::string label = SectionLabel(i + 1, raw_name);
    uint64_t vsize = U(s + 8, 4), rva = U(s + 12, 4), rawsize = U(s + 16, 4), raw = U(s + 20, 4);
    uint64_t ch = U(s + 36, 4);
    Line("   " + label + ": address " + HexString(rva) + ", virtual size " + HexString(vsize) +
         ", file " + HexString(raw) + " +" + HexString(rawsize) + ", characteristics " +
         HexString(ch));
    // A file offset below the inner base would wrap in the subtraction, so such a section gets no
    // region.
    if (inner_base_ != 0 && raw >= inner_base_)
      Add(&inner_regions_, raw - inner_base_, rawsize, "PE section " + Printable(name),
          "every x86-64 reader");
    // Windows wants the sections in ascending order and adjacent.
    if (i > 0)
      ExpectEq(rva, next_rva, s + 12,
               w + ": " + label + ": VirtualAddress (where section " + std::to_string(i) +
                   " ends, aligned up to SectionAlignment " + HexString(align) + ")");
    // Kept for the next section's address check and, after the last one, for SizeOfImage.
    next_rva = align != 0 ? AlignUp(rva + vsize, align) : rva + vsize;
    ExpectEq(raw, rva, s + 20,
             w + ": " + label + ": file offset (expected equal to its relative address)");
    Expect(Inside(raw, rawsize), s + 16, w + ": " + label + ": expected inside the file");
    if ((ch & 0x20000000) && entry >= rva && entry - rva < vsize) entry_ok = true;
    // Section addresses are relative to ImageBase; adding it gives the absolute addresses that the
    // ELF segments use.
    PeSectionFlags(s, w + ": " + label, base + rva, base + rva + vsize, ch);
  }
  ExpectEq(image_size, next_rva, opt + 56,
           w + ": SizeOfImage (where the last section ends, aligned up)");
  Expect(
      entry_ok, opt + 16,
      w + ": expected AddressOfEntryPoint " + HexString(entry) + " inside an executable section");
}

// Windows maps a section with the memory flags of its characteristics; they
// must be the protections that the ELF view gives the same pages (the
// segments that share a page combine theirs, as the views' grouping does).
void Inspector::PeSectionFlags(uint64_t s, const std::string& what, uint64_t start, uint64_t end,
                               uint64_t ch) {
  uint32_t want = 0;
  for (const ElfPhdr& p : x86_loads_) {
    // Segments are widened to whole 4 KiB pages before the overlap test. One at 0x401800 of 0x1000
    // bytes covers 0x401000 to 0x403000, so it also counts for a section that starts at 0x402000.
    uint64_t from = AlignDown(p.vaddr, 0x1000), to = AlignUp(p.vaddr + p.memsz, 0x1000);
    if (from < end && start < to) want |= p.flags & 7;
  }
  // IMAGE_SCN_MEM_READ, _WRITE and _EXECUTE.
  uint32_t got = (ch & 0x40000000 ? 4 : 0) | (ch & 0x80000000 ? 2 : 0) | (ch & 0x20000000 ? 1 : 0);
  // Both masks use the ELF bit values, so characteristics 0x60000000 become 5, "R-X". If no
  // segment overlaps the section, want is 0 and any memory flag is reported.
  if (got != want)
    Broken(s + 36, what + ": characteristics " + HexString(ch) + ": expected the memory flags " +
                       PhdrFlagsName(want) + " of the x86-64 PT_LOAD segments at " +
                       HexString(start) + " to " + HexString(end) + ", found " +
                       PhdrFlagsName(got));
}

}  // namespace zavinfo
