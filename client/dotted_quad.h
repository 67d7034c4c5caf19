// The client's address reader: only the plain dotted-quad form.
#ifndef DROPMOAT_CLIENT_DOTTED_QUAD_H_
#define DROPMOAT_CLIENT_DOTTED_QUAD_H_

#include <cstdint>

// Reads "a.b.c.d": exactly four parts of decimal digits, each 0-255 (leading
// zeros are read as decimal, "010" is 10). On success stores the address in
// host order, a the most significant byte, and returns true.
bool ParseDottedQuad(const char* text, uint32_t* ip);

#endif
