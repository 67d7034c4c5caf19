// The daemon's own text formatter. It knows only the directives its messages
// use, allocates nothing and takes no lock, so the termination handler may
// call it.
//
//   %s    text unchanged ("(null)" for a null pointer)
//   %#s   text in double quotes; a backslash goes before " and \, and bytes
//         that cannot be shown are written as C escapes: \t \n \r, else
//         three octal digits (\033). Invalid UTF-8 bytes and the C1 control
//         characters U+0080..U+009F are escaped byte by byte the same way;
//         valid multi-byte characters pass unchanged.
//   %d %ld  signed decimal of an int, a long
//   %o    octal digits of an unsigned int, no leading 0
//   %x    lower-case hexadecimal digits of an unsigned int, no leading 0
//   %hhu  decimal of the low 8 bits of an unsigned int
//   %%    a percent sign
// Any other directive is copied as it stands and consumes no argument.
#ifndef DROPMOAT_LOG_FORMAT_H_
#define DROPMOAT_LOG_FORMAT_H_

#include <cstdarg>

// Formats into buf of size bytes (size >= 8) and NUL-terminates it. Returns
// the length, at most size - 1. Output that does not fit is cut to end with
// "...", plus a newline when fmt ends with one; a multi-byte character that
// the cut splits has its bytes before the cut replaced by dots.
int FormatV(char* buf, int size, const char* fmt, va_list va);
int Format(char* buf, int size, const char* fmt, ...);

#endif
