/* backtrace for the check report (daemon/check.cc): a walk of the frame
 * pointer chain, which the program's code keeps (-fno-omit-frame-pointer)
 * for this walk alone, as the unwinder of the C library is not linked. A
 * frame of code built without it (libz, libgcc) is skipped, not followed:
 * each step must stay on the stack between this frame and the top that
 * start.c saved, and go up. */
#include <stdint.h>

#include "base/libc.h"
#include "base/start.h"

int backtrace(void** frames, int max);

int backtrace(void** frames, int max) {
  uintptr_t* fp = __builtin_frame_address(0);
  uintptr_t top = (uintptr_t)g_base_stack_top;
  int n = 0;
  while (n < max && fp && (uintptr_t)fp < top && ((uintptr_t)fp & 7) == 0) {
    uintptr_t ret = fp[1];
    if (!ret) break;
    frames[n++] = (void*)ret;
    uintptr_t* up = (uintptr_t*)fp[0];
    if (up <= fp) break;
    fp = up;
  }
  return n;
}
