// The loader's core is written in the part of C++ that is also C, so that
// the Apple-silicon loader, one C file made from these same sources at
// build time, shares it instead of copying it. These spell the few things
// the two languages write differently.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
#define ZAV_EXTERN_C extern "C"
#define ZAV_STATIC_ASSERT(cond, why) static_assert(cond, why)
#else
#define ZAV_EXTERN_C
#define ZAV_STATIC_ASSERT(cond, why) _Static_assert(cond, why)
#endif

#define ZAV_NORETURN __attribute__((noreturn))
#define ZAV_ALIGNED16 __attribute__((aligned(16)))
