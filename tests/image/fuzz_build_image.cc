// libFuzzer target: arbitrary bytes as the program of `zavtool build`. The
// builder parses the program's ELF headers and symbol table and lays out
// the views from them; whatever the bytes, it must refuse or build without
// reading or writing outside its buffers. A missing zone directory stops
// each run at the store, after everything that reads the program.
#include <cstddef>
#include <cstdint>
#include <string>

#include "image/builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BuildInputs in;
  in.program.assign(reinterpret_cast<const char*>(data), size);
  in.program_name = "fuzz";
  in.loader = std::string(4000, 'L');
  in.loader_name = "zav";
  in.zone_dir = "/nonexistent-zone-dir";
  std::string image, err;
  ImageLayout layout;
  BuildImage(in, &image, &layout, &err);
  return 0;
}
