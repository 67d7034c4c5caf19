// The hooks that -finstrument-functions calls. They are a library of their
// own (zav_trace) rather than part of the tracer so that every program and
// test linking the instrumented daemon code has them; only the program sets
// the pointers.
#include "startup/trace.h"

extern "C" {

void (*g_ftrace_enter)(void*, void*);
void (*g_ftrace_exit)(void*, void*);

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(
    void* fn, void* site) {
  if (__builtin_expect(g_ftrace_enter != nullptr, 0)) g_ftrace_enter(fn, site);
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(
    void* fn, void* site) {
  if (__builtin_expect(g_ftrace_exit != nullptr, 0)) g_ftrace_exit(fn, site);
}

}  // extern "C"
