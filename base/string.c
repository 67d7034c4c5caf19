/* The string functions the daemon, libz and the compiler call. Plain byte
 * loops: the daemon's strings are short (paths, names, log fields). */
#include "base/libc.h"

size_t BASE(strlen)(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return (size_t)(p - s);
}

size_t BASE(strnlen)(const char* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n]) ++n;
  return n;
}

char* BASE(strchr)(const char* s, int c) {
  char want = (char)c;
  for (;; ++s) {
    if (*s == want) return (char*)s;
    if (!*s) return NULL;
  }
}

char* BASE(strrchr)(const char* s, int c) {
  char want = (char)c;
  const char* last = NULL;
  for (;; ++s) {
    if (*s == want) last = s;
    if (!*s) return (char*)last;
  }
}

int BASE(strcmp)(const char* a, const char* b) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  return *x - *y;
}

int BASE(strncmp)(const char* a, const char* b, size_t n) {
  const unsigned char* x = (const unsigned char*)a;
  const unsigned char* y = (const unsigned char*)b;
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i] || !x[i]) return x[i] - y[i];
  }
  return 0;
}

char* BASE(strcpy)(char* dst, const char* src) {
  char* d = dst;
  while ((*d++ = *src++)) {
  }
  return dst;
}

/* Copies at most n bytes and pads the rest of dst with zeros, as the C
 * library's does; dst is not terminated when src is n bytes or longer. */
char* BASE(strncpy)(char* dst, const char* src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char* BASE(strstr)(const char* haystack, const char* needle) {
  size_t n = BASE(strlen)(needle);
  if (n == 0) return (char*)haystack;
  for (; *haystack; ++haystack) {
    if (*haystack == *needle && BASE(strncmp)(haystack, needle, n) == 0) return (char*)haystack;
  }
  return NULL;
}
