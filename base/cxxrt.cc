// What compiled C++ calls of its run-time library, for a program built
// without exceptions: operator new and delete over malloc, and the
// std::__throw_* functions that the standard containers' inline code calls
// when it would throw (a length past max_size(), a failed allocation).
// Nothing can catch there, so each writes what happened and aborts, as an
// uncaught exception would have ended the program.
#include <bits/functexcept.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <new>

namespace {

[[noreturn]] void Fatal(const char* what, const char* detail) {
  char buf[256];
  int n = snprintf(buf, sizeof(buf), "dropmoatd: fatal: %s%s%s\n", what, detail ? ": " : "",
                   detail ? detail : "");
  if (n > static_cast<int>(sizeof(buf)) - 1) n = sizeof(buf) - 1;
  ssize_t rc = write(2, buf, static_cast<size_t>(n));
  (void)rc;
  abort();
}

void* Allocate(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) Fatal("out of memory", nullptr);
  return p;
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace std {

void __throw_bad_alloc() { Fatal("out of memory", nullptr); }
void __throw_bad_array_new_length() { Fatal("bad array new length", nullptr); }
void __throw_length_error(const char* what) { Fatal("length error", what); }
void __throw_logic_error(const char* what) { Fatal("logic error", what); }
void __throw_out_of_range(const char* what) { Fatal("out of range", what); }
void __throw_out_of_range_fmt(const char* what, ...) { Fatal("out of range", what); }
void __throw_invalid_argument(const char* what) { Fatal("invalid argument", what); }
void __throw_bad_function_call() { Fatal("bad function call", nullptr); }

}  // namespace std
