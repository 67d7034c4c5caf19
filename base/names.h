/* The names base/ gives its functions. In the program they are the C
 * library's own (memcpy, malloc, snprintf, ...), since the compiler, libgcc,
 * libz and the daemon call them by those names. The hosted unit tests link
 * the same sources with every name prefixed base_, so that they run beside
 * the C library they are checked against. */
#ifndef DROPMOAT_BASE_NAMES_H_
#define DROPMOAT_BASE_NAMES_H_

#ifdef BASE_HOSTED
#define BASE(name) base_##name
#else
#define BASE(name) name
#endif

#endif
