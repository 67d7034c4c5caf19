/*
 * Formats into a stack buffer and sends the line with one write call.
 */
#include "share/say.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

void Say(const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof(line) - 1, format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the uncut length: 2000 becomes 1022.
  size_t len = static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n) : sizeof(line) - 2;
  line[len++] = '\n';
  ssize_t rc = write(2, line, len);
  (void)rc;
}
