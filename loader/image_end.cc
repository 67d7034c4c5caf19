#include "loader/tryelf.h"

// Set by the linker script: the end of the read-only data, which is the
// end of the loader's image in memory.
extern "C" const char zav_image_end[];

uintptr_t LoaderEnd() { return (uintptr_t)zav_image_end; }
