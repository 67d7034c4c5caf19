// Little-endian fields in byte strings, and the alignment arithmetic of the
// image layout. Fields are assembled byte by byte: no struct is laid over
// file bytes.
#ifndef DROPMOAT_IMAGE_IO_LE_BYTES_H_
#define DROPMOAT_IMAGE_IO_LE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Writes the low `width` bytes of v at s[at]; s must already hold them.
inline void PutLe(std::string* s, size_t at, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// Appends the low `width` bytes of v.
inline void AppendLe(std::string* s, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

// Reads `width` bytes at s[at]; the caller has checked the bounds.
inline uint64_t GetLe(const std::string& s, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

// True when [off, off + len) lies inside a string of `size` bytes, computed
// without overflow.
inline bool InsideRange(uint64_t off, uint64_t len, uint64_t size) {
  return off <= size && len <= size - off;
}

// a must be a power of two.
inline uint64_t AlignDown(uint64_t x, uint64_t a) { return x & ~(a - 1); }
inline uint64_t AlignUp(uint64_t x, uint64_t a) { return (x + a - 1) & ~(a - 1); }

// "0x" and lower-case hexadecimal digits, as error messages print offsets.
std::string HexString(uint64_t v);

#endif
