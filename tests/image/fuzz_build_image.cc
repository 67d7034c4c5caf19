// libFuzzer target: arbitrary bytes as the program of `zavtool build`. The
// builder parses the program's ELF headers and symbol table and lays out
// the views from them; whatever the bytes, it must refuse or build without
// reading or writing outside its buffers. A missing zone directory stops
// each run at the store, after the layout.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/build/builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BuildInputs in;
  in.program.assign(reinterpret_cast<const char*>(data), size);
  in.program_name = "fuzz";
  // The smallest loader the builder takes: the x86-64 ELF header and the
  // Mach-O magic at byte 320.
  in.loader = std::string(4000, '\0');
  in.loader.replace(0, 7, "\177ELF\2\1\1");
  in.loader[16] = 2;   // ET_EXEC
  in.loader[18] = 62;  // x86-64
  in.loader.replace(320, 4, "\xcf\xfa\xed\xfe");
  in.loader_name = "zav";
  in.zone_dir = "/nonexistent-zone-dir";
  std::string image, err;
  ImageLayout layout;
  BuildImage(in, &image, &layout, &err);
  return 0;
}
