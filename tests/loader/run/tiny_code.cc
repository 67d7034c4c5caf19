#include "tests/loader/run/tiny_code.h"

namespace zavtest {

void TinyCode::Imm32(uint32_t v) {
  for (int i = 0; i < 4; ++i) code_ += static_cast<char>(v >> (8 * i));
}

void TinyCode::Rel32(uint64_t target, unsigned tail) {
  uint64_t next = Here() + 4 + tail;
  Imm32(static_cast<uint32_t>(target - next));
}

void TinyCode::WriteStdout(uint64_t addr, uint32_t len) {
  code_ += "\x48\x8d\x35";  // lea rsi, [rip + rel32]
  Rel32(addr, 0);
  code_ += '\xbf';  // mov edi, 1
  Imm32(1);
  code_ += '\xba';  // mov edx, len
  Imm32(len);
  code_ += '\xb8';  // mov eax, 1 (write)
  Imm32(1);
  code_ += "\x0f\x05";  // syscall
}

void TinyCode::ExpectByte(uint64_t addr, uint8_t value, uint8_t status) {
  code_ += "\x80\x3d";  // cmp byte [rip + rel32], imm8
  Rel32(addr, 1);
  code_ += static_cast<char>(value);
  code_ += "\x74\x0c";  // je over the exit below (12 bytes)
  Exit(status);
}

void TinyCode::StoreByte(uint64_t addr, uint8_t value) {
  code_ += "\xc6\x05";  // mov byte [rip + rel32], imm8
  Rel32(addr, 1);
  code_ += static_cast<char>(value);
}

void TinyCode::Exit(uint8_t status) {
  code_ += '\xbf';  // mov edi, status
  Imm32(status);
  code_ += '\xb8';  // mov eax, 60 (exit)
  Imm32(60);
  code_ += "\x0f\x05";  // syscall
}

}  // namespace zavtest
