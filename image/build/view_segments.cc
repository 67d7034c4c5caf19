#include "image/build/view_segments.h"

#include <algorithm>

#include "image/build/elf_input.h"
#include "image/io/le_bytes.h"

namespace {

uint32_t ProtOf(uint32_t elf_flags) {
  uint32_t p = 0;
  if (elf_flags & kPfR) p |= kProtRead;
  if (elf_flags & kPfW) p |= kProtWrite;
  if (elf_flags & kPfX) p |= kProtExec;
  return p;
}

void Extend(ViewSegment* s, const ProgramLoad& l) {
  uint64_t file_end = AlignUp(l.vaddr + l.filesz, kViewPage);
  uint64_t mem_end = AlignUp(l.vaddr + l.memsz, kViewPage);
  s->filesize = std::max(s->filesize, file_end - s->vaddr);
  s->vmsize = std::max(s->vmsize, mem_end - s->vaddr);
  s->prot |= ProtOf(l.elf_flags);
  s->has_bss = s->vmsize > s->filesize;
}

}  // namespace

std::vector<ViewSegment> GroupViewSegments(const std::vector<ProgramLoad>& loads,
                                           uint64_t start_vaddr) {
  std::vector<ViewSegment> out;
  size_t i = 0;
  ViewSegment first;
  first.vaddr = AlignDown(start_vaddr, kViewPage);
  for (; i < loads.size(); ++i) {
    Extend(&first, loads[i]);
    if (loads[i].elf_flags & kPfX) {
      ++i;
      break;
    }
  }
  out.push_back(first);
  for (; i < loads.size(); ++i) {
    ViewSegment& last = out.back();
    uint64_t page = AlignDown(loads[i].vaddr, kViewPage);
    if (page < last.vaddr + last.vmsize) {
      Extend(&last, loads[i]);
      continue;
    }
    ViewSegment s;
    s.vaddr = page;
    Extend(&s, loads[i]);
    out.push_back(s);
  }
  return out;
}
