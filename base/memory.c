/* The memory functions. The compiler calls memcpy and memset for its own
 * copies and clears (structure assignment, zeroed arrays), so these must
 * never turn into calls of themselves: base/ is built with
 * -fno-tree-loop-distribute-patterns, which stops the compiler from
 * recognising the loops below as memcpy or memset.
 *
 * memcpy and memset use the string instructions: on the processors of the
 * last decade rep movsb and rep stosb run at the speed of the best vector
 * loop for the sizes the daemon copies, in a few bytes of code. */
#include <stdint.h>

#include "base/libc.h"

/* An 8-byte load or store at any address, which the compiler may not
 * assume to be aligned or to alias nothing. */
typedef uint64_t __attribute__((may_alias, aligned(1))) Word;

void* BASE(memcpy)(void* dst, const void* src, size_t n) {
  void* d = dst;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void* BASE(memset)(void* dst, int c, size_t n) {
  void* d = dst;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

void* BASE(memmove)(void* dst, const void* src, size_t n) {
  unsigned char* d = dst;
  const unsigned char* s = src;
  /* Forward is safe unless the destination starts inside the source. */
  if ((uintptr_t)d - (uintptr_t)s >= n) return BASE(memcpy)(dst, src, n);
  /* Backward, eight bytes at a time, then the bytes at the front. */
  while (n >= 8) {
    n -= 8;
    *(Word*)(d + n) = *(const Word*)(s + n);
  }
  while (n > 0) {
    --n;
    d[n] = s[n];
  }
  return dst;
}

int BASE(memcmp)(const void* a, const void* b, size_t n) {
  const unsigned char* x = a;
  const unsigned char* y = b;
  /* Whole words while they are equal; the first differing byte decides. */
  while (n >= 8 && *(const Word*)x == *(const Word*)y) {
    x += 8;
    y += 8;
    n -= 8;
  }
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}

void* BASE(memchr)(const void* s, int c, size_t n) {
  const unsigned char* p = s;
  unsigned char want = (unsigned char)c;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == want) return (void*)(p + i);
  }
  return NULL;
}
