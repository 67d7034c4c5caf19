// Emits a few x86-64 instructions for crafted test programs: write a text to
// standard output, compare bytes in memory, store a byte, exit. Every memory
// operand is rip-relative, so the same code runs at any load base; addresses
// are given as the program's own (link-time) addresses.
#ifndef TESTS_LOADER_RUN_TINY_CODE_H_
#define TESTS_LOADER_RUN_TINY_CODE_H_

#include <cstdint>
#include <string>

namespace zavtest {

class TinyCode {
 public:
  // `at` is the link-time address of the first instruction.
  explicit TinyCode(uint64_t at) : start_(at) {}

  // write(1, addr, len)
  void WriteStdout(uint64_t addr, uint32_t len);
  // Exit with `status` unless the byte at `addr` equals `value`.
  void ExpectByte(uint64_t addr, uint8_t value, uint8_t status);
  void StoreByte(uint64_t addr, uint8_t value);
  void Exit(uint8_t status);

  const std::string& bytes() const { return code_; }

 private:
  uint64_t Here() const { return start_ + code_.size(); }
  void Imm32(uint32_t v);
  // The displacement of an instruction that ends `tail` bytes after it.
  void Rel32(uint64_t target, unsigned tail);

  uint64_t start_;
  std::string code_;
};

}  // namespace zavtest

#endif  // TESTS_LOADER_RUN_TINY_CODE_H_
