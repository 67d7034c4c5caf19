// libFuzzer target for ParseIp and the option scanner.
//
// ParseIp is checked against a plain 64-bit model of its rules. The input
// is also split at NUL bytes into a command line, and the scanner must walk
// it to the end within a bounded number of steps, never reading outside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/optparse.h"
#include "daemon/parse_ip.h"
#include "daemon/parse_mode.h"

namespace {

int64_t ModelParseIp(const uint8_t* s, size_t n) {
  if (n == 0) return -1;
  uint64_t r = 0, v = 0;
  bool dot = false;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + (s[i] - '0');
      if (v > 0xFFFFFFFFu || (dot && v > 255)) return -1;
    } else if (s[i] == '.') {
      if (v > 255) return -1;
      r = ((r << 8) | v) & 0xFFFFFFFFu;
      v = 0;
      dot = true;
    } else {
      return -1;
    }
  }
  return static_cast<int64_t>(((r << 8) | v) & 0xFFFFFFFFu);
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  int64_t got = ParseIp(text.data(), static_cast<int64_t>(size));
  Check(got == ModelParseIp(data, size));
  if (text.find('\0') == std::string::npos) Check(ParseIp(text.c_str(), -1) == got);

  // Command line: argv[0], then the input's NUL-separated pieces.
  std::vector<std::string> args = {"dropmoatd"};
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      args.emplace_back(text, start, i - start);
      start = i + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  OptScan s = StartOpts();
  // Each step consumes at least one letter, so the input's size bounds it.
  for (size_t step = 0; step <= size + 1; ++step) {
    int c = NextOpt(&s, argc, argv.data(), "C:L:S:P:M:G:W:dh");
    Check(s.ind >= 1 && s.ind <= argc);
    if (c == kOptEnd) return 0;
    if (c == kOptMissing) {
      Check(s.ind == argc && strchr("CLSPMGW", s.letter));
      return 0;
    }
    if (c == kOptIllegal) {
      Check(s.letter == ':' || !strchr("C:L:S:P:M:G:W:dh", s.letter));
      continue;
    }
    Check(strchr("CLSPMGWdh", c) != nullptr);
    if (strchr("CLSPMGW", c)) {
      Check(s.arg != nullptr);
      (void)strlen(s.arg);  // ASan catches an argument outside the vector
      (void)ParseMode(s.arg);
    } else {
      Check(s.arg == nullptr);
    }
  }
  Check(false);  // the scanner did not come to an end
  return 0;
}
