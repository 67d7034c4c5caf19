// A static program to pack into test images. It prints what the tests
// compare between the ways an image starts: its arguments, a thread-local
// value (the C library finds it only through a right PT_TLS at AT_PHDR), and
// what the entry stub saved from the loader.
#include <sys/auxv.h>

#include <cstdio>

#include "startup/entry.h"

thread_local int t_value = 42;

int main(int argc, char** argv) {
  std::printf("argc=%d\n", argc);
  for (int i = 1; i < argc; ++i) std::printf("argv[%d]=%s\n", i, argv[i]);
  std::printf("tls=%d\n", t_value);
  std::printf("host=%ld\n", zav_host_os);
  std::printf("path=%s\n", zav_image_path ? zav_image_path : "(none)");
  std::printf("phdr=%#lx\n", getauxval(AT_PHDR));
  return 0;
}
