// The compiler may turn copies and clears into calls to these; the
// freestanding loader has no C library to provide them. Written with the
// string instructions so the compiler cannot turn them into calls to
// themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);

void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int c, size_t n) {
  void* d = dst;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

}
