/* malloc, calloc, realloc and free over mmap and munmap alone, the calls
 * every host has (the BSDs have no mremap, and no brk worth using).
 *
 * Blocks up to kLargest bytes (header included) come in size classes, two
 * per doubling (32, 48, 64, 96, ...). Each class has a free list; a class
 * with none free carves its block from the current chunk, a mapping of
 * kChunk bytes; freed small blocks go back on their list and the memory
 * stays with the process. Larger blocks are mappings of their own, unmapped
 * when freed; realloc that grows one maps half as much again as asked, so
 * that a buffer grown step by step is copied a logarithmic number of times.
 *
 * Every block starts with a 16-byte header (which keeps the block 16-byte
 * aligned): the class, or the mapping's length, and a check word that
 * free and realloc test before they trust the header. The daemon is one
 * thread and allocates in no signal handler, so there are no locks. */
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "base/libc.h"

enum {
  kHeader = 16,
  kClasses = 25,           /* 32 << 12 = 128 KiB is the last */
  kLargest = 128 * 1024,
  kChunk = 1024 * 1024,
  kPage = 4096,
};
static const size_t kCheck = 0x6d6f6174626c6b00u;

typedef struct Header {
  size_t info;   /* class (small) or mapping length (large, at least kLargest) */
  size_t check;  /* kCheck ^ info */
} Header;

typedef struct Free {
  struct Free* next;
} Free;

static Free* g_free[kClasses];
static char* g_bump;       /* the rest of the current chunk */
static size_t g_bump_left;

static size_t ClassSize(int c) { return (size_t)(c % 2 ? 48 : 32) << (c / 2); }

/* The smallest class whose blocks hold total bytes, header included. */
static int ClassOf(size_t total) {
  int c = 0;
  while (ClassSize(c) < total) ++c;
  return c;
}


static Header* HeaderOf(void* p) {
  Header* h = (Header*)((char*)p - kHeader);
  if (h->check != (kCheck ^ h->info)) abort();  /* not ours, or overwritten */
  return h;
}

static size_t Usable(const Header* h) {
  return (h->info < kClasses ? ClassSize((int)h->info) : h->info) - kHeader;
}

static void* Map(size_t len) {
  void* m = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return m == MAP_FAILED ? NULL : m;
}

static void* Mark(void* at, size_t info) {
  Header* h = at;
  h->info = info;
  h->check = kCheck ^ info;
  return (char*)at + kHeader;
}

/* What is left of the chunk goes to the free lists, largest class first,
 * so that a new chunk wastes nothing of the old. */
static void SpendRest(void) {
  for (int c = kClasses - 1; c >= 0 && g_bump_left >= ClassSize(0); --c) {
    while (g_bump_left >= ClassSize(c)) {
      Free* f = (Free*)Mark(g_bump, (size_t)c);
      f->next = g_free[c];
      g_free[c] = f;
      g_bump += ClassSize(c);
      g_bump_left -= ClassSize(c);
    }
  }
}

static void* SmallAlloc(int c) {
  Free* f = g_free[c];
  if (f) {
    g_free[c] = f->next;
    return f;
  }
  size_t size = ClassSize(c);
  if (g_bump_left < size) {
    char* chunk = Map(kChunk);
    if (!chunk) return NULL;
    SpendRest();
    g_bump = chunk;
    g_bump_left = kChunk;
  }
  void* p = Mark(g_bump, (size_t)c);
  g_bump += size;
  g_bump_left -= size;
  return p;
}

static void* LargeAlloc(size_t total) {
  size_t len = (total + kPage - 1) & ~(size_t)(kPage - 1);
  void* m = Map(len);
  return m ? Mark(m, len) : NULL;
}

/* n bytes for the caller, or NULL with errno ENOMEM. */
static void* Alloc(size_t n) {
  if (n > SIZE_MAX / 2) {
    errno = ENOMEM;
    return NULL;
  }
  size_t total = n + kHeader;
  if (total <= kLargest) return SmallAlloc(ClassOf(total));
  return LargeAlloc(total);
}

void* BASE(malloc)(size_t n) { return Alloc(n); }

void* BASE(calloc)(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return NULL;
  }
  size_t n = count * size;
  void* p = Alloc(n);
  /* A mapping of its own comes zeroed from the kernel. */
  if (p && n + kHeader <= kLargest) BASE(memset)(p, 0, n);
  return p;
}

void BASE(free)(void* p) {
  if (!p) return;
  Header* h = HeaderOf(p);
  if (h->info >= kClasses) {
    munmap(h, h->info);
    return;
  }
  Free* f = p;
  f->next = g_free[h->info];
  g_free[h->info] = f;
}

void* BASE(realloc)(void* p, size_t n) {
  if (!p) return Alloc(n);
  if (n == 0) {  /* as glibc: the block is freed, and nothing returned */
    BASE(free)(p);
    return NULL;
  }
  Header* h = HeaderOf(p);
  size_t have = Usable(h);
  int large = h->info >= kClasses;
  /* Kept where it is while it fits, unless a large block would now use
   * less than half of its mapping. */
  if (n <= have && !(large && n < have / 2)) return p;
  void* q;
  if (large && n > have && n <= SIZE_MAX / 4) {
    q = LargeAlloc(n + n / 2 + kHeader);
  } else {
    q = Alloc(n);
  }
  if (!q) return NULL;
  BASE(memcpy)(q, p, n < have ? n : have);
  BASE(free)(p);
  return q;
}
