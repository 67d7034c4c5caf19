/* The environment the program was started with (set up by start.c from
 * the argument block) and getenv over it. */
#include "base/libc.h"

char** BASE(environ);

char* BASE(getenv)(const char* name) {
  size_t n = BASE(strlen)(name);
  if (!BASE(environ) || n == 0 || BASE(strchr)(name, '=')) return NULL;
  for (char** e = BASE(environ); *e; ++e) {
    if (BASE(strncmp)(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  return NULL;
}
