/* How the program ends: exit with its atexit and __cxa_atexit handlers
 * (the destructors of static objects) and the fini arrays, abort, and the
 * stack protector's end (libz is built with it). Only in the program:
 * the unit tests keep the C library's. */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/libc.h"

/* The handle the compiler passes to __cxa_atexit for objects of this
 * program (crtbegin.o defines it in a C library's link). */
void* __dso_handle = &__dso_handle;

int __cxa_atexit(void (*fn)(void*), void* arg, void* dso);
void __stack_chk_fail(void) __attribute__((noreturn));

/* Room for the daemon's static objects with destructors and its few atexit
 * calls, many times over; a handler past it is refused (-1). */
enum { kHandlers = 256 };
static struct {
  void (*fn)(void*);
  void* arg;
} g_handlers[kHandlers];
static int g_handler_count;

int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
  (void)dso;
  if (g_handler_count == kHandlers) return -1;
  g_handlers[g_handler_count].fn = fn;
  g_handlers[g_handler_count].arg = arg;
  ++g_handler_count;
  return 0;
}

static void CallPlain(void* fn) { ((void (*)(void))fn)(); }

int atexit(void (*fn)(void)) {
  if (g_handler_count == kHandlers) return -1;
  g_handlers[g_handler_count].fn = CallPlain;
  g_handlers[g_handler_count].arg = (void*)fn;
  ++g_handler_count;
  return 0;
}

extern void (*__fini_array_start[])(void) __attribute__((visibility("hidden")));
extern void (*__fini_array_end[])(void) __attribute__((visibility("hidden")));

void exit(int status) {
  /* Latest first; a handler that registers another has it run too. */
  while (g_handler_count > 0) {
    --g_handler_count;
    g_handlers[g_handler_count].fn(g_handlers[g_handler_count].arg);
  }
  for (size_t i = (size_t)(__fini_array_end - __fini_array_start); i > 0; --i) {
    __fini_array_start[i - 1]();
  }
  _exit(status);
}

void abort(void) {
  /* SIGABRT unblocked and raised; if a handler returns, once more with
   * the default action, which ends the process with a core. */
  sigset_t abrt;
  BASE(sigemptyset)(&abrt);
  BASE(sigaddset)(&abrt, SIGABRT);
  sigprocmask(SIG_UNBLOCK, &abrt, NULL);
  raise(SIGABRT);
  struct sigaction sa;
  BASE(memset)(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_DFL;
  sigaction(SIGABRT, &sa, NULL);
  raise(SIGABRT);
  _exit(127);
}

void __stack_chk_fail(void) {
  static const char kMsg[] = "*** stack smashing detected ***: terminated\n";
  ssize_t rc = write(2, kMsg, sizeof(kMsg) - 1);
  (void)rc;
  abort();
}
