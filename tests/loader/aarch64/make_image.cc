// make_image PROGRAM IMAGE: wraps an aarch64 program into a small zav image
// for the aarch64 runs, laid out as the shipped image is for its aarch64
// program: the magic, an x86-64 header statement first (which the aarch64
// loaders pass over), then the program's own, its table in the header
// area, and the program file 64 KiB in, where it maps straight from the
// image with any page size up to 64 KiB.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/loader/run/image_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_image PROGRAM IMAGE\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || program.size() < 64) {
    std::fprintf(stderr, "make_image: %s: can't read an ELF file\n", argv[1]);
    return 1;
  }
  zavtest::ImageParts parts = zavtest::SplitProgram(program);
  std::string x86 = parts.header;
  x86[18] = 62;  // e_machine: x86-64
  x86[19] = 0;
  std::string text = "'\n" + zavtest::Statement(zavtest::EscapeAll(x86)) +
                     zavtest::Statement(zavtest::EscapeAll(parts.header));
  std::string image = zavtest::AssembleImage(parts, zavtest::kMagicMz, text);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << image;
  out.close();
  if (!out || chmod(argv[2], 0755) != 0) {
    std::fprintf(stderr, "make_image: %s: can't write the image\n", argv[2]);
    return 1;
  }
  return 0;
}
