/* Leaves everything in stdio's buffers and returns from main: the output
   appears only if the C library's exit path runs to its final flush. */
#include <stdio.h>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) printf("argv[%d] %s\n", i, argv[i]);
  for (int i = 0; i < 500; ++i) printf("line %d of buffered output\n", i);
  fprintf(stderr, "to stderr\n");
  return argc == 1 ? 0 : 9;
}
