// Text output, the error line and the small byte routines the loader
// shares. No state, no heap: buffers live on the caller's stack.
#pragma once

#include <stddef.h>

// Concatenates the texts up to the null entry into one 512-byte buffer
// (the excess is dropped) and writes it with one write; returns its result.
long Print(int os, int fd, const char* text, ...);

// Writes "zav error: SUBJECT: REASON[ failed w/ errno N]\n" to stderr and
// exits with status 127; a null subject leaves out "SUBJECT: ". result is
// the failed call's -errno, or 0.
[[noreturn]] void Pexit(int os, const char* subject, long result, const char* reason);

// Byte-wise unsigned comparison; the first difference of a minus b.
int StrCmp(const char* a, const char* b);

size_t StrLen(const char* s);

// Copies n bytes; the areas may overlap.
void MoveBytes(void* dst, const void* src, size_t n);
