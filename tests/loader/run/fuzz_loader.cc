// Fuzzes the magic test, the header scan and TryElf of the hosted loader
// (fake system calls, nothing mapped). The first input byte picks the page
// size, the host and how the rest becomes the file:
//   raw       the rest is the file;
//   patched   the rest is (offset, byte) patches to a good ELF file, so the
//             checks behind the first ones are reached;
//   statement the rest is the text after "printf '" in an image whose
//             program and table are good.
// Whatever the file, the loader either returns one of the recoverable
// messages, or ends with status 127 and one well-formed error line, or
// enters a program.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/loader/hosted_syscall.h"
#include "tests/loader/run/crafted.h"
#include "tests/loader/run/elf_writer.h"
#include "tests/loader/run/image_writer.h"

namespace {

const char* const kReturned[] = {
    "didn't embed ELF magic",
    "32-bit ELF isn't supported",
    "ELF not ET_EXEC or ET_DYN",
    "couldn't find ELF header with x86-64 machine type",
    "failed to read ELF program headers",
    "truncated read of ELF program headers",
    "ELF has PT_INTERP which isn't supported",
    "ELF has PT_DYNAMIC which isn't supported",
    "too small",
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_loader: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::string Patched(const uint8_t* p, size_t n) {
  static const std::string bases[3] = {zavtest::Build(zavtest::TinyExec()),
                                       zavtest::Build(zavtest::BssExec()),
                                       zavtest::Build(zavtest::TinyDyn())};
  if (n == 0) return bases[0];
  std::string file = bases[p[0] % 3];
  for (size_t i = 1; i + 2 < n; i += 3) {
    size_t at = (p[i] | p[i + 1] << 8) % file.size();
    file[at] = static_cast<char>(p[i + 2]);
  }
  return file;
}

std::string InStatement(const uint8_t* p, size_t n) {
  static const zavtest::ImageParts parts =
      zavtest::SplitProgram(zavtest::Build(zavtest::TinyExec()), 0x2000, 0x1800);
  std::string text = "printf '" + std::string(reinterpret_cast<const char*>(p), n);
  if (text.size() > 0x1700) text.resize(0x1700);
  return zavtest::AssembleImage(parts, zavtest::kMagicMz, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const long kPageSizes[] = {4096, 16384, 65536, 0, 12288, 4096, 4096, 2097152};
  const int kHosts[] = {1, 8, 16, 32, 64, 1, 1, 1};
  long pagesz = kPageSizes[data[0] & 7];
  ResetFake(kHosts[(data[0] >> 3) & 7]);
  std::string file;
  switch (data[0] >> 6) {
    case 1:
      file = Patched(data + 1, size - 1);
      break;
    case 2:
      file = InStatement(data + 1, size - 1);
      break;
    default:
      file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  }

  HostedOutcome o = HostedScan(file, pagesz);
  switch (o.how) {
    case HostedOutcome::kReturned: {
      for (const char* m : kReturned) {
        if (o.message == m) return 0;
      }
      Fail("unexpected returned message", o.message);
    }
    case HostedOutcome::kExited: {
      const std::string prefix = "zav error: /fake/prog: ";
      const std::string& err = g_fake.err;
      if (o.status != 127) Fail("exit status", std::to_string(o.status));
      if (err.compare(0, prefix.size(), prefix) != 0) Fail("error line", err);
      if (err.size() <= prefix.size() + 1 || err.back() != '\n' ||
          err.find('\n') != err.size() - 1) {
        Fail("error line", err);
      }
      if (!g_fake.out.empty()) Fail("standard output", g_fake.out);
      return 0;
    }
    case HostedOutcome::kEntered:
      if (o.enter.os != g_fake.os) Fail("host code handed over", std::to_string(o.enter.os));
      if (reinterpret_cast<uintptr_t>(o.enter.sp) % 16 != 0) Fail("stack alignment", "");
      return 0;
  }
  return 0;
}
