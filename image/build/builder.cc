#include "image/build/builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/build/aarch64_program.h"
#include "image/build/dos_header.h"
#include "image/build/elf_headers.h"
#include "image/build/elf_input.h"
#include "image/build/gzip_member.h"
#include "image/build/launcher.h"
#include "image/io/le_bytes.h"
#include "image/build/macho_header.h"
#include "image/build/pe_header.h"
#include "image/build/statement.h"
#include "image/build/symtab_writer.h"
#include "image/build/view_segments.h"
#include "image/build/zip_writer.h"

namespace {

constexpr uint64_t kPage = 0x1000;
// The loader reads at most 1024 bytes of program headers.
constexpr size_t kMaxPhdrs = 1024 / kElfPhdrSize;
// The program's entry stub (runtime/entry.S): its ELF entry, which clears
// the image path that the loader passes in rdx before the C library's
// _start would take it for an exit function, and its Mach-O and PE entries.
constexpr char kElfEntrySymbol[] = "zav_entry";
constexpr char kMachoEntrySymbol[] = "zav_entry_macos";
constexpr char kPeEntrySymbol[] = "zav_entry_windows";
// Where the loader file carries its Mach-O header, and how much of it the
// launcher's macOS patch copies.
constexpr uint64_t kLoaderMachoOffset = 320;
constexpr uint64_t kLoaderMachoSize = 512;
// Byte that fills the inner loader copy up to its 64-byte blocks: x86 nop.
constexpr char kNopFill = '\x90';

// The program as the image holds it.
struct Program {
  ElfProgram elf;
  std::vector<size_t> loads;       // indices of the non-empty PT_LOADs
  std::vector<ProgramLoad> views;  // the same, for the PE and Mach-O views
  uint64_t start = 0;              // image offset of its first page
  uint64_t end = 0;                // image offset after its last file page
  uint64_t macho_entry = 0;
  uint64_t pe_entry = 0;
};

std::string Dec(uint64_t v) { return std::to_string(v); }

// True when p_vaddr + p_memsz, rounded up to a page, would not fit in 64
// bits; the test itself cannot overflow.
bool PageEndOverflows(const ElfPhdr& p) {
  return p.memsz > UINT64_MAX - kPage || p.vaddr > UINT64_MAX - kPage - p.memsz;
}

// The address of one of the entry stub's symbols, which must lie in an
// executable load.
bool StubSymbol(const BuildInputs& in, const Program& prog, const char* name, uint64_t* v,
                std::string* err) {
  if (!FindElfSymbol(in.program, name, v)) {
    *err = in.program_name + ": no symbol " + name +
           " in its .symtab: link the program with the entry stub runtime/entry.S and "
           "-Wl,-e,zav_entry, and do not strip it";
    return false;
  }
  for (size_t i : prog.loads) {
    const ElfPhdr& p = prog.elf.phdrs[i];
    if ((p.flags & kPfX) && p.vaddr <= *v && *v - p.vaddr < p.memsz) return true;
  }
  *err = in.program_name + ": symbol " + name + " at " + HexString(*v) +
         " lies in no executable PT_LOAD";
  return false;
}

bool CheckProgram(const BuildInputs& in, Program* prog, std::string* err) {
  const std::string& name = in.program_name;
  std::string why;
  if (!ParseElfProgram(in.program, &prog->elf, &why)) {
    *err = name + ": " + why;
    return false;
  }
  const ElfProgram& e = prog->elf;
  if (e.machine != kEmX86_64) {
    *err = name + ": offset 0x12: e_machine is " + Dec(e.machine) + ", expected 62 (x86-64)";
    return false;
  }
  if (e.type != kEtExec) {
    *err = name + ": offset 0x10: e_type is " + Dec(e.type) +
           ", expected 2 (ET_EXEC): the program must be linked static and non-PIE";
    return false;
  }
  uint64_t prev_end = 0;
  size_t prev = 0;
  bool have_prev = false;
  bool entry_found = false;
  uint64_t file_end = 0;
  for (size_t i = 0; i < e.phdrs.size(); ++i) {
    const ElfPhdr& p = e.phdrs[i];
    std::string where = name + ": " + PhdrName(i, p) + ": ";
    std::string fault = ProgramHeaderFault(p, in.program.size(), kPage);
    if (!fault.empty()) {
      *err = where + fault;
      return false;
    }
    if (p.type != kPtLoad || p.memsz == 0) continue;
    // address = image offset + 0x3F0000: the segment's page must land after
    // the outer header and leave room for the inner one (checked again once
    // the inner header's size is known).
    if (AlignDown(p.vaddr, kPage) < kImageBias + kInnerHeaderStart + kPage) {
      std::string place = p.vaddr < kImageBias
                              ? "before the image's start"
                              : "at image offset " + HexString(p.vaddr - kImageBias);
      *err = where + "address = image offset + " + HexString(kImageBias) + " puts it " + place +
             ", which must be at least " + HexString(kInnerHeaderStart + kPage) +
             " (after the outer header and the inner header); link the text segment at 0x404000";
      return false;
    }
    if (have_prev) {
      if (p.vaddr < prev_end) {
        *err = where + "overlaps or precedes program header " + Dec(prev) + ", which ends at " +
               HexString(prev_end) + "; segments must ascend without overlap";
        return false;
      }
      uint32_t rwx = kPfR | kPfW | kPfX;
      if (AlignDown(p.vaddr, kPage) < AlignUp(prev_end, kPage) &&
          (p.flags & rwx) != (e.phdrs[prev].flags & rwx)) {
        *err = where + "shares the page at " + HexString(AlignDown(p.vaddr, kPage)) +
               " with program header " + Dec(prev) + ", whose flags differ";
        return false;
      }
    }
    if ((p.flags & kPfX) && p.vaddr <= e.entry && e.entry - p.vaddr < p.memsz) entry_found = true;
    prog->loads.push_back(i);
    prog->views.push_back(ProgramLoad{p.flags, p.vaddr, p.filesz, p.memsz});
    file_end = std::max(file_end, p.vaddr + p.filesz);
    prev_end = p.vaddr + p.memsz;
    prev = i;
    have_prev = true;
  }
  if (prog->loads.empty()) {
    *err = name + ": no PT_LOAD with bytes";
    return false;
  }
  // The PE view's relative addresses and sizes, like the zip store's
  // offsets, are 32-bit fields.
  if (prev_end - kImageBias > UINT32_MAX) {
    *err = name + ": " + PhdrName(prev, e.phdrs[prev]) + " ends at " + HexString(prev_end) +
           ", more than 4 GiB above " + HexString(kImageBias) +
           ": the PE view's relative addresses are 32-bit";
    return false;
  }
  if (!entry_found) {
    *err = name + ": offset 0x18: e_entry " + HexString(e.entry) + " lies in no executable PT_LOAD";
    return false;
  }
  for (size_t i = 0; i < e.phdrs.size(); ++i) {
    const ElfPhdr& p = e.phdrs[i];
    if (!KeptInTable(p.type) || p.vaddr == 0) continue;
    const ElfPhdr& first = e.phdrs[prog->loads.front()];
    if (p.vaddr < first.vaddr || p.vaddr - first.vaddr > prev_end - first.vaddr ||
        p.memsz > prev_end - p.vaddr) {
      *err = name + ": " + PhdrName(i, p) + " lies outside the PT_LOAD segments";
      return false;
    }
  }
  prog->start = AlignDown(e.phdrs[prog->loads.front()].vaddr, kPage) - kImageBias;
  prog->end = AlignUp(file_end, kPage) - kImageBias;
  uint64_t stub = 0;
  if (!StubSymbol(in, *prog, kElfEntrySymbol, &stub, err)) return false;
  if (stub != e.entry) {
    *err = name + ": offset 0x18: e_entry " + HexString(e.entry) + " is not " + kElfEntrySymbol +
           " (" + HexString(stub) +
           "), so the C library's start would take the image path that the loader passes in "
           "rdx for an exit function; link with -Wl,-e,zav_entry";
    return false;
  }
  return StubSymbol(in, *prog, kMachoEntrySymbol, &prog->macho_entry, err) &&
         StubSymbol(in, *prog, kPeEntrySymbol, &prog->pe_entry, err);
}

// The launcher runs the loader as an x86-64 ELF executable, and on macOS
// first copies the 512 bytes from offset 320, its Mach-O header, over its
// start. A loader that is neither would fail every start from a shell.
bool CheckLoader(const BuildInputs& in, const Program& prog, std::string* err) {
  const std::string& name = in.loader_name;
  ElfProgram e;
  std::string why;
  if (!ParseElfProgram(in.loader, &e, &why)) {
    *err = name + ": " + why + " (the loader must be an x86-64 ELF executable)";
    return false;
  }
  if (e.machine != kEmX86_64 || e.type != kEtExec) {
    *err = name + ": offset 0x10: e_type " + Dec(e.type) + ", e_machine " + Dec(e.machine) +
           ", expected 2 (ET_EXEC) and 62 (x86-64)";
    return false;
  }
  if (in.loader.size() < kLoaderMachoOffset + kLoaderMachoSize ||
      GetLe(in.loader, kLoaderMachoOffset, 4) != kMachoMagic64) {
    *err = name + ": offset " + HexString(kLoaderMachoOffset) +
           ": expected the loader's Mach-O header (magic 0xfeedfacf, " + Dec(kLoaderMachoSize) +
           " bytes), which the launcher copies to the start on macOS";
    return false;
  }
  // The loader stays mapped where it is linked and refuses a program whose
  // pages would land on its own.
  uint64_t lo = UINT64_MAX, hi = 0;
  for (size_t i = 0; i < e.phdrs.size(); ++i) {
    const ElfPhdr& p = e.phdrs[i];
    if (p.type != kPtLoad || p.memsz == 0) continue;
    if (PageEndOverflows(p)) {
      *err = name + ": " + PhdrName(i, p) + ": p_vaddr + p_memsz overflows";
      return false;
    }
    lo = std::min(lo, AlignDown(p.vaddr, kPage));
    hi = std::max(hi, AlignUp(p.vaddr + p.memsz, kPage));
  }
  for (size_t i : prog.loads) {
    const ElfPhdr& p = prog.elf.phdrs[i];
    if (std::max(AlignDown(p.vaddr, kPage), lo) < std::min(AlignUp(p.vaddr + p.memsz, kPage), hi)) {
      *err = in.program_name + ": " + PhdrName(i, p) + ": its pages overlap those of " + name +
             " (" + HexString(lo) + " to " + HexString(hi) + "), which the loader keeps mapped";
      return false;
    }
  }
  return true;
}

// The program header table of one generation. base is the address that
// offset 0 of that generation's file has: kImageBias for the whole image,
// kImageBias + kInnerHeaderStart for the inner one.
std::vector<ElfPhdr> MakeTable(const Program& prog, uint64_t base, uint64_t notes_offset,
                               uint64_t notes_size, uint64_t header_size) {
  // The header region at its own address is also what the PE and Mach-O
  // views imply.
  std::vector<ElfPhdr> t = {HeaderRegionLoad(base, header_size, kPage)};
  for (const ElfPhdr& p : prog.elf.phdrs) {
    bool load = p.type == kPtLoad && p.memsz != 0;
    if (!load && !KeptInTable(p.type)) continue;
    ElfPhdr q = p;
    q.offset = p.vaddr == 0 ? 0 : p.vaddr - base;
    t.push_back(q);
  }
  t.push_back(ImageNotesEntry(base, notes_offset, notes_size));
  return t;
}

std::string MakeUuid(const BuildInputs& in) {
  std::string u;
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(in.program.data()),
                    static_cast<uInt>(in.program.size()));
  for (int i = 0; i < 4; ++i) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(in.loader.data()),
                static_cast<uInt>(in.loader.size()));
    AppendLe(&u, crc, 4);
  }
  return u;
}

void Place(std::string* image, uint64_t at, const std::string& bytes) {
  std::memcpy(image->data() + at, bytes.data(), bytes.size());
}

std::vector<std::string> SegmentNames(const std::vector<ViewSegment>& segs, bool inner) {
  std::vector<std::string> names;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (!inner) {
      names.push_back("__ZAV" + Dec(i + 1));
      continue;
    }
    std::string base = i == 0 ? "__TEXT" : (segs[i].prot & kProtWrite) ? "__DATA" : "__RODATA";
    std::string name = base;
    for (int k = 2; std::find(names.begin(), names.end(), name) != names.end(); ++k)
      name = base + Dec(k);
    names.push_back(name);
  }
  return names;
}

// The loader's scan reads only the first 8192 bytes of the file it starts
// and stops 3 bytes before their end, so a statement's closing quote must
// stand at 8188 or lower. `at` is where "printf '" starts, counted from
// the start of the generation's file.
bool CheckStatementPlace(const char* which, uint64_t at, const std::string& statement,
                         std::string* err) {
  const uint64_t quote = at + statement.size() - std::strlen("' >&7");
  if (quote <= kStatementLimit - 4) return true;
  *err = std::string("the ") + which + " header statement's closing quote would stand at offset " +
         HexString(quote) + ", beyond " + HexString(kStatementLimit - 4) +
         ", so the loader would not decode it";
  return false;
}

// The statement line of a 64-byte header.
std::string Statement(const std::string& ehdr) {
  return EncodeHeaderStatement(reinterpret_cast<const uint8_t*>(ehdr.data()));
}

// What the two headers hold besides their fixed bytes, as the layout
// steps compute it.
struct Headers {
  std::vector<ViewSegment> outer_segs, pe_segs, inner_segs;
  std::string uuid;
  std::vector<ElfPhdr> outer_table, inner_table, aarch64_table;
  LauncherScript outer_script, inner_script;
  std::string outer_macho, inner_macho;
};

// Inner header, offsets from its start: DOS header, boot area, script,
// table, notes, PE header, Mach-O header, loader copy. The script's length
// does not depend on the layout numbers, so a first run with placeholder
// numbers tells where everything after it goes.
bool LayOutInner(const BuildInputs& in, const Program& prog, Headers* h, ImageLayout* lay,
                 std::string* err) {
  const uint64_t base = kImageBias + kInnerHeaderStart;
  const uint64_t header_size = prog.start - kInnerHeaderStart;
  const uint64_t entry = prog.elf.entry;
  h->inner_macho =
      MakeMachoHeader(h->inner_segs, SegmentNames(h->inner_segs, true), base, h->uuid,
                      prog.macho_entry);
  h->inner_table = MakeTable(prog, base, 0, kInnerNotesSize, header_size);
  const uint16_t phnum = static_cast<uint16_t>(h->inner_table.size());
  InnerLauncherLayout sh;
  sh.statement = Statement(MakeStatementHeader(entry, 0, phnum, kEfZavModern));
  sh.loader_copy = {64, 64};
  sh.macho = {8, h->inner_macho.size()};
  if (!MakeInnerLauncher(sh, &h->inner_script, err)) return false;
  const size_t script_size = h->inner_script.text.size();

  lay->inner_script = kBootAreaEnd + MakeHereDocEnd(false).size();
  lay->inner_phdrs = AlignUp(lay->inner_script + script_size, 8);
  lay->inner_phnum = phnum;
  lay->inner_notes = lay->inner_phdrs + phnum * kElfPhdrSize;
  lay->inner_pe = AlignUp(lay->inner_notes + kInnerNotesSize, 8);
  lay->inner_macho = AlignUp(lay->inner_pe + PeHeaderSize(h->pe_segs.size()), 8);
  lay->loader_copy = AlignUp(lay->inner_macho + h->inner_macho.size(), 64);
  lay->loader_copy_size = AlignUp(in.loader.size(), 64);
  const uint64_t inner_end = lay->loader_copy + lay->loader_copy_size;
  if (inner_end > header_size) {
    const size_t first = prog.loads.front();
    *err = in.program_name + ": the inner header needs " + HexString(inner_end) +
           " bytes (its loader copy from " + in.loader_name + " is " + Dec(in.loader.size()) +
           " bytes) but the program's first segment, " + PhdrName(first, prog.elf.phdrs[first]) +
           ", starts at image offset " + HexString(prog.start) + ", " + HexString(header_size) +
           " bytes after the inner header's start; link the program higher";
    return false;
  }

  h->inner_table = MakeTable(prog, base, lay->inner_notes, kInnerNotesSize, header_size);
  sh.statement = Statement(MakeStatementHeader(entry, lay->inner_phdrs, phnum, kEfZavModern));
  sh.loader_copy = {lay->loader_copy, lay->loader_copy_size};
  sh.macho = {lay->inner_macho, h->inner_macho.size()};
  if (!MakeInnerLauncher(sh, &h->inner_script, err)) return false;
  if (h->inner_script.text.size() != script_size) {
    *err = "inner launcher script changed length with its layout numbers";
    return false;
  }
  lay->inner_statement = lay->inner_script + h->inner_script.statement_offsets.at(0);
  // Counted from the inner header's start: the loader copy scans the inner
  // generation's file when the inner script starts it.
  return CheckStatementPlace("inner x86-64", lay->inner_statement, sh.statement, err);
}

// Outer header: DOS header, boot area, script with the header statement,
// notes, table, Mach-O header, all in the first 64 KiB; the statement where
// the loader's scan reads it.
bool LayOutOuter(const BuildInputs& in, const Program& prog, const Aarch64Program* aarch64,
                 Headers* h, ImageLayout* lay, std::string* err) {
  const uint64_t entry = prog.elf.entry;
  h->outer_macho =
      MakeMachoHeader(h->outer_segs, SegmentNames(h->outer_segs, false), kImageBias, h->uuid,
                      prog.macho_entry);
  h->outer_table = MakeTable(prog, kImageBias, 0, kOuterNotesSize, prog.start);
  if (h->outer_table.size() > kMaxPhdrs) {
    *err = in.program_name + ": the image's program header table would have " +
           Dec(h->outer_table.size()) + " entries; the loader reads at most " + Dec(kMaxPhdrs);
    return false;
  }
  const uint16_t phnum = static_cast<uint16_t>(h->outer_table.size());
  OuterLauncherLayout sh;
  sh.x86_64_statement = Statement(MakeStatementHeader(entry, 0, phnum, 0));
  sh.macho = {0, h->outer_macho.size()};
  sh.loader_x86_64 = {lay->gzip_loader, lay->gzip_loader_size};
  uint16_t aarch64_phnum = 0;
  if (aarch64) {
    h->aarch64_table =
        MakeAarch64Table(*aarch64, lay->aarch64_start, kInnerHeaderStart, 0, kOuterNotesSize);
    aarch64_phnum = static_cast<uint16_t>(h->aarch64_table.size());
    sh.aarch64_statement =
        Statement(MakeStatementHeader(aarch64->elf.entry, 0, aarch64_phnum, 0, kEmAarch64));
    sh.loader_aarch64 = {lay->gzip_aarch64_loader, lay->gzip_aarch64_loader_size};
    sh.apple_source = {lay->gzip_apple, lay->gzip_apple_size};
  }
  if (!MakeOuterLauncher(sh, &h->outer_script, err)) return false;
  const size_t script_size = h->outer_script.text.size();

  lay->outer_script = kBootAreaEnd + MakeHereDocEnd(true).size();
  lay->outer_notes = AlignUp(lay->outer_script + script_size, 16);
  lay->outer_phdrs = AlignUp(lay->outer_notes + kOuterNotesSize, 8);
  lay->outer_phnum = phnum;
  lay->outer_macho = AlignUp(lay->outer_phdrs + phnum * kElfPhdrSize, 8);
  lay->outer_macho_size = h->outer_macho.size();
  uint64_t outer_end = lay->outer_macho + lay->outer_macho_size;
  if (aarch64) {
    lay->outer_aarch64_phdrs = AlignUp(outer_end, 8);
    lay->outer_aarch64_phnum = aarch64_phnum;
    outer_end = lay->outer_aarch64_phdrs + aarch64_phnum * kElfPhdrSize;
  }
  if (outer_end > kInnerHeaderStart) {
    *err = "the outer header needs " + HexString(outer_end) + " bytes, more than the " +
           HexString(kInnerHeaderStart) + " before the inner header";
    return false;
  }

  h->outer_table = MakeTable(prog, kImageBias, lay->outer_notes, kOuterNotesSize, prog.start);
  sh.x86_64_statement = Statement(MakeStatementHeader(entry, lay->outer_phdrs, phnum, 0));
  sh.macho = {lay->outer_macho, lay->outer_macho_size};
  if (aarch64) {
    h->aarch64_table = MakeAarch64Table(*aarch64, lay->aarch64_start, kInnerHeaderStart,
                                        lay->outer_notes, kOuterNotesSize);
    sh.aarch64_statement = Statement(MakeStatementHeader(
        aarch64->elf.entry, lay->outer_aarch64_phdrs, aarch64_phnum, 0, kEmAarch64));
  }
  if (!MakeOuterLauncher(sh, &h->outer_script, err)) return false;
  if (h->outer_script.text.size() != script_size) {
    *err = "outer launcher script changed length with its layout numbers";
    return false;
  }
  lay->outer_statement = lay->outer_script + h->outer_script.statement_offsets.at(0);
  if (!CheckStatementPlace("outer x86-64", lay->outer_statement, sh.x86_64_statement, err))
    return false;
  if (!aarch64) return true;
  lay->outer_aarch64_statement = lay->outer_script + h->outer_script.statement_offsets.at(1);
  return CheckStatementPlace("outer aarch64", lay->outer_aarch64_statement, sh.aarch64_statement,
                             err);
}

// The file up to the end of the program: both headers, and each load at
// address - 0x3F0000 with zeros up to the page boundary after the last
// one, since the views map whole pages.
std::string Assemble(const BuildInputs& in, const Program& prog, const Aarch64Program* aarch64,
                     const Headers& h, const ImageLayout& lay) {
  std::string out(aarch64 ? lay.aarch64_start + lay.aarch64_size : prog.end, '\0');
  if (aarch64) Place(&out, lay.aarch64_start, Aarch64ProgramCopy(in.aarch64_program, *aarch64));
  for (size_t i : prog.loads) {
    const ElfPhdr& p = prog.elf.phdrs[i];
    std::memcpy(out.data() + (p.vaddr - kImageBias), in.program.data() + p.offset, p.filesz);
  }
  const uint64_t I = kInnerHeaderStart;  // it ends before the program's first page
  Place(&out, I, MakeDosHeader(false, static_cast<uint32_t>(lay.inner_pe)));
  Place(&out, I + kDosHeaderSize, MakeBootArea());
  Place(&out, I + kBootAreaEnd, MakeHereDocEnd(false));
  Place(&out, I + lay.inner_script, h.inner_script.text);
  Place(&out, I + lay.inner_phdrs, EncodePhdrTable(h.inner_table));
  Place(&out, I + lay.inner_notes, MakeNotes(false));
  Place(&out, I + lay.inner_pe, MakePeHeader(h.pe_segs, prog.pe_entry));
  Place(&out, I + lay.inner_macho, h.inner_macho);
  std::string copy = in.loader;
  copy.resize(lay.loader_copy_size, kNopFill);
  Place(&out, I + lay.loader_copy, copy);

  Place(&out, 0, MakeDosHeader(true, static_cast<uint32_t>(I + lay.inner_pe)));
  Place(&out, kDosHeaderSize, MakeBootArea());
  Place(&out, kBootAreaEnd, MakeHereDocEnd(true));
  Place(&out, lay.outer_script, h.outer_script.text);
  Place(&out, lay.outer_notes, MakeNotes(true));
  Place(&out, lay.outer_phdrs, EncodePhdrTable(h.outer_table));
  Place(&out, lay.outer_macho, h.outer_macho);
  if (aarch64) Place(&out, lay.outer_aarch64_phdrs, EncodePhdrTable(h.aarch64_table));
  return out;
}

// The aarch64 half's inputs, checked, and its place after the x86-64
// program. False with *err set when they break a rule; *aarch64 stays null when
// the image has no aarch64 half.
bool CheckAarch64Half(const BuildInputs& in, const Program& prog, Aarch64Program* storage,
                    const Aarch64Program** aarch64, ImageLayout* lay, std::string* err) {
  *aarch64 = nullptr;
  const bool have_program = !in.aarch64_program_name.empty();
  if (have_program != !in.aarch64_loader_name.empty()) {
    *err = "the aarch64 program and the aarch64 loader come together: give both or neither";
    return false;
  }
  if (!have_program) {
    if (in.apple_source_name.empty()) return true;
    *err = in.apple_source_name + ": the Apple-silicon loader source needs the aarch64 program";
    return false;
  }
  if (!CheckAarch64Program(in.aarch64_program, in.aarch64_program_name, storage, err) ||
      !CheckAarch64Loader(in.aarch64_loader, in.aarch64_loader_name, err))
    return false;
  if (!in.apple_source_name.empty() && in.apple_source.empty()) {
    *err = in.apple_source_name + ": is empty; expected the loader's C source";
    return false;
  }
  lay->aarch64_start = AlignUp(prog.end, kAarch64Page);
  lay->aarch64_size = storage->size;
  // The outer header region is mapped just below the program (MakeAarch64Table).
  if (storage->lowest < lay->aarch64_start + kInnerHeaderStart) {
    *err = in.aarch64_program_name + ": its first load at " + HexString(storage->lowest) +
           " leaves no room below it for the image's header region (image offset " +
           HexString(lay->aarch64_start) + "); link it at 0x800000000";
    return false;
  }
  *aarch64 = storage;
  return true;
}

// Appends one gzip member and records where it went.
bool AddMember(const std::string& bytes, const std::string& name, std::string* members,
               uint64_t base, uint64_t* offset, uint64_t* size, std::string* err) {
  std::string member;
  if (!MakeGzipMember(bytes, &member, err)) {
    *err = name + ": " + *err;
    return false;
  }
  *offset = base + members->size();
  *size = member.size();
  *members += member;
  return true;
}

}  // namespace

bool BuildImage(const BuildInputs& in, std::string* image, ImageLayout* lay, std::string* err) {
  Program prog;
  if (!CheckProgram(in, &prog, err) || !CheckLoader(in, prog, err)) return false;
  *lay = ImageLayout{};
  lay->program_start = prog.start;
  lay->program_end = prog.end;
  Aarch64Program aarch64_storage;
  const Aarch64Program* aarch64 = nullptr;
  if (!CheckAarch64Half(in, prog, &aarch64_storage, &aarch64, lay, err)) return false;

  // Payloads after the programs: the gzip members of the loaders and of the
  // Apple-silicon source, then the store.
  const uint64_t members_at = aarch64 ? lay->aarch64_start + lay->aarch64_size : prog.end;
  std::string members;
  if (!AddMember(in.loader, in.loader_name, &members, members_at, &lay->gzip_loader,
                 &lay->gzip_loader_size, err))
    return false;
  if (aarch64 && !AddMember(in.aarch64_loader, in.aarch64_loader_name, &members, members_at,
                        &lay->gzip_aarch64_loader, &lay->gzip_aarch64_loader_size, err))
    return false;
  if (aarch64 && !in.apple_source.empty() &&
      !AddMember(in.apple_source, in.apple_source_name, &members, members_at, &lay->gzip_apple,
                 &lay->gzip_apple_size, err))
    return false;
  lay->store = members_at + members.size();

  Headers h;
  h.outer_segs = GroupViewSegments(prog.views, kImageBias);
  h.pe_segs = GroupViewSegments(prog.views, prog.start + kImageBias);
  h.inner_segs = GroupViewSegments(prog.views, kImageBias + kInnerHeaderStart);
  h.uuid = MakeUuid(in);
  if (!LayOutInner(in, prog, &h, lay, err) || !LayOutOuter(in, prog, aarch64, &h, lay, err))
    return false;

  std::string out = Assemble(in, prog, aarch64, h, *lay);
  for (bool outer : {true, false}) {
    std::string head = out.substr(outer ? 0 : kInnerHeaderStart, kBootAreaEnd + 64);
    std::string why = CheckShellView(head, outer);
    if (!why.empty()) {
      *err = std::string(outer ? "outer" : "inner") + " header: " + why;
      return false;
    }
  }

  out += members;
  std::string symtab, symtab_aarch64, store;
  std::vector<StoreEntry> entries;
  if (!MakeSymtab(in.program, &symtab, err)) {
    *err = in.program_name + ": " + *err;
    return false;
  }
  if (aarch64 && !MakeSymtab(in.aarch64_program, &symtab_aarch64, err)) {
    *err = in.aarch64_program_name + ": " + *err;
    return false;
  }
  if (!MakeImageStoreEntries(symtab, symtab_aarch64, in.zone_dir, &entries, err) ||
      !WriteZipStore(lay->store, entries, &store, err))
    return false;
  lay->store_size = store.size();
  out += store;
  *image = std::move(out);
  return true;
}
