/* What base/ provides of a C library, under the names of base/names.h.
 * Each function does what the C library's of the same name does, with the
 * same texts and the same errno values, so that the daemon's log lines stay
 * as they were with glibc. */
#ifndef DROPMOAT_BASE_LIBC_H_
#define DROPMOAT_BASE_LIBC_H_

#include <signal.h>
#include <stdarg.h>
#include <stddef.h>

#include "base/names.h"

#ifdef __cplusplus
extern "C" {
#endif

/* memory.c */
void* BASE(memcpy)(void* dst, const void* src, size_t n);
void* BASE(memmove)(void* dst, const void* src, size_t n);
void* BASE(memset)(void* dst, int c, size_t n);
int BASE(memcmp)(const void* a, const void* b, size_t n);
void* BASE(memchr)(const void* s, int c, size_t n);

/* string.c */
size_t BASE(strlen)(const char* s);
size_t BASE(strnlen)(const char* s, size_t max);
char* BASE(strchr)(const char* s, int c);
char* BASE(strrchr)(const char* s, int c);
int BASE(strcmp)(const char* a, const char* b);
int BASE(strncmp)(const char* a, const char* b, size_t n);
char* BASE(strcpy)(char* dst, const char* src);
char* BASE(strncpy)(char* dst, const char* src, size_t n);
char* BASE(strstr)(const char* haystack, const char* needle);

/* format.c */
int BASE(vsnprintf)(char* buf, size_t size, const char* format, va_list ap);
int BASE(snprintf)(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* strtol.c */
long BASE(strtol)(const char* s, char** end, int base);

/* errtext.c */
char* BASE(strerror)(int errnum);
const char* BASE(strerrordesc_np)(int errnum);
const char* BASE(strerrorname_np)(int errnum);
char* BASE(strsignal)(int sig);

/* malloc.c */
void* BASE(malloc)(size_t n);
void* BASE(calloc)(size_t count, size_t size);
void* BASE(realloc)(void* p, size_t n);
void BASE(free)(void* p);

/* environ.c */
extern char** BASE(environ);
char* BASE(getenv)(const char* name);

/* inet_pton.c */
int BASE(inet_pton)(int family, const char* text, void* out);

/* sigset.c */
int BASE(sigemptyset)(sigset_t* set);
int BASE(sigfillset)(sigset_t* set);
int BASE(sigaddset)(sigset_t* set, int sig);
int BASE(sigdelset)(sigset_t* set, int sig);
int BASE(sigismember)(const sigset_t* set, int sig);

#ifdef __cplusplus
}
#endif

#endif
