/* Writes errtext_table.inc, the texts of errtext.c, from the C library's
 * own functions: each errno value's name and description and each
 * signal's description, exactly as glibc words them (the daemon's log
 * lines carry them). Run from the build tree after a change of C library:
 *   build/base/errtext_gen > base/errtext_table.inc
 * tests/base checks every number against the C library as well. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>

/* One C string literal, escaped. */
static void Literal(const char* s) {
  putchar('"');
  for (; *s; ++s) {
    if (*s == '"' || *s == '\\') putchar('\\');
    putchar(*s);
  }
  putchar('"');
}

int main(void) {
  int top = 0;
  for (int i = 0; i < 4096; ++i) {
    if (strerrorname_np(i)) top = i;
  }
  printf("/* Written by base/errtext_gen.c from the C library's texts: do not edit. */\n");
  printf("enum { kErrnoCount = %d, kSignalCount = %d };\n\n", top + 1, 32);
  printf("/* By errno value: its name and description; 0, 0 where there is none. */\n");
  printf("static const char* const kErrnoName[kErrnoCount] = {\n");
  for (int i = 0; i <= top; ++i) {
    const char* name = strerrorname_np(i);
    printf("    /* %3d */ ", i);
    if (name) Literal(name);
    else printf("0");
    printf(",\n");
  }
  printf("};\n\nstatic const char* const kErrnoText[kErrnoCount] = {\n");
  for (int i = 0; i <= top; ++i) {
    const char* text = strerrordesc_np(i);
    printf("    /* %3d */ ", i);
    if (text) Literal(text);
    else printf("0");
    printf(",\n");
  }
  printf("};\n\n/* By signal number below 32; the real-time ones are numbered. */\n");
  printf("static const char* const kSignalText[kSignalCount] = {\n");
  for (int i = 0; i < 32; ++i) {
    const char* text = sigdescr_np(i);
    printf("    /* %2d */ ", i);
    if (text) Literal(text);
    else printf("0");
    printf(",\n");
  }
  printf("};\n");
  return 0;
}
