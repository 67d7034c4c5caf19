/* The program's start, between the entry stub (startup/entry.S) and main. */
#ifndef DROPMOAT_BASE_START_H_
#define DROPMOAT_BASE_START_H_

#ifdef __cplusplus
extern "C" {
#endif

/* The argument block the program was started with (its argc word): the
 * top of the stack's frames, where a walk of them stops. */
extern void* g_base_stack_top;

/* Called by the entry stub with rsp, rcx and rdi as the program was
 * entered, on a 16-byte aligned stack: finds the host, sets up the system
 * layer, environ and the static constructors, runs main and exits with
 * its status. */
void BaseStart(const long* sp, long rcx, long rdi) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
