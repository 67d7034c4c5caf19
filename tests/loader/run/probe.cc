// Started through the loader, reports what it was given: the argument block
// at its initial stack pointer (argc, argv, environment, auxiliary vector),
// every register at its first instruction, and the program headers that
// AT_PHDR points at. One item per line, so tests compare lines.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" uint64_t zavtest_entry_regs[16];

namespace {

const char* const kRegNames[16] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
                                   "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

struct Elf64Phdr {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

}  // namespace

int main(int argc, char**) {
  for (int i = 0; i < 16; ++i)
    std::printf("reg %s %#" PRIx64 "\n", kRegNames[i], zavtest_entry_regs[i]);
  const char* rdx = reinterpret_cast<const char*>(zavtest_entry_regs[3]);
  if (rdx) std::printf("path %s\n", rdx);

  const uint64_t* block = reinterpret_cast<const uint64_t*>(zavtest_entry_regs[7]);
  uint64_t n = block[0];
  std::printf("main_argc %d\n", argc);
  std::printf("argc %" PRIu64 "\n", n);
  const char* const* argv = reinterpret_cast<const char* const*>(block + 1);
  for (uint64_t i = 0; i < n; ++i) std::printf("argv %s\n", argv[i]);
  if (argv[n]) std::printf("argv_not_null\n");
  const char* const* envp = argv + n + 1;
  while (*envp) std::printf("env %s\n", *envp++);
  const uint64_t* aux = reinterpret_cast<const uint64_t*>(envp + 1);
  uint64_t phdr = 0, phnum = 0;
  for (; aux[0] != 0; aux += 2) {
    std::printf("auxv %" PRIu64 " %#" PRIx64 "\n", aux[0], aux[1]);
    if (aux[0] == 3) phdr = aux[1];
    if (aux[0] == 5) phnum = aux[1];
    if (aux[0] == 31) std::printf("execfn %s\n", reinterpret_cast<const char*>(aux[1]));
  }
  const Elf64Phdr* ph = reinterpret_cast<const Elf64Phdr*>(phdr);
  for (uint64_t i = 0; ph && i < phnum; ++i) {
    std::printf("phdr %" PRIu32 " %" PRIu32 " %#" PRIx64 " %#" PRIx64 " %#" PRIx64 " %#" PRIx64
                "\n",
                ph[i].type, ph[i].flags, ph[i].offset, ph[i].vaddr, ph[i].filesz, ph[i].memsz);
  }
  return 0;
}
