// What the program's entry stub (startup/entry.S, startup/entry_aarch64.S) saved from the registers
// it was entered with, before anything else ran.
#ifndef DROPMOAT_STARTUP_ENTRY_H_
#define DROPMOAT_STARTUP_ENTRY_H_

extern "C" {
// Host OS code handed over by the zav loader (1 Linux); 0 when the kernel
// started the program itself.
extern long zav_host_os;
// Path of the image file that the loader opened; null when the kernel
// started the program (then /proc/self/exe names it).
extern const char* zav_image_path;
}

#endif
