#include "loader/tryelf.h"

// Set by the linker script: the loader's first byte and the end of its
// read-only data, the whole of its image in memory. Hidden, so that a
// position-independent build reaches them relative to its own code.
ZAV_EXTERN_C __attribute__((visibility("hidden"))) const char zav_image_start[];
ZAV_EXTERN_C __attribute__((visibility("hidden"))) const char zav_image_end[];

uintptr_t LoaderStart(void) { return (uintptr_t)zav_image_start; }
uintptr_t LoaderEnd(void) { return (uintptr_t)zav_image_end; }
