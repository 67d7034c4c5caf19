// Reading pf's answer to "pfctl -t badhosts -T show": one entry per line,
// indented, a host as its bare address and a network as ADDR/LEN, an
// entry that excludes written with a leading "!".
#ifndef DROPMOAT_CLIENT_PF_TABLE_H_
#define DROPMOAT_CLIENT_PF_TABLE_H_

#include <cstddef>

// Whether LINE (without its newline) is the entry ADDR (LEN 4 or 16 bytes,
// network order) with PREFIX_LEN bits: the same address and prefix, not an
// address that only falls inside the entry. An excluding entry is never it.
bool PfLineIsEntry(const char* line, const unsigned char* addr, size_t len, unsigned prefix_len);

#endif
