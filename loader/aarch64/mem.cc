// The compiler may turn copies and clears into calls to these, and the
// freestanding loader has no C library to provide them. The loops must not
// be turned back into calls to themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);

__attribute__((optimize("no-tree-loop-distribute-patterns")))
void* memcpy(void* dst, const void* src, size_t n) {
  char* d = (char*)dst;
  const char* s = (const char*)src;
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
  return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns")))
void* memset(void* dst, int c, size_t n) {
  char* d = (char*)dst;
  for (size_t i = 0; i < n; ++i) d[i] = (char)c;
  return dst;
}

}
