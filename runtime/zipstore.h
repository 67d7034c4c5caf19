// Zip store reader: the archive at the end of an image, read over one byte
// range that holds the whole file.
//
// Contract: every routine takes the range [data, data + size) and reads
// nothing outside it, whatever the archive's own offsets, counts and sizes
// claim. Offsets in the archive count from data[0] (the first byte of the
// file). Nothing here allocates except ZipReadEntry's inflater (zlib's own
// state, freed before it returns), so the pure part is usable by the image
// tools, the run time and the fuzz targets alike.
#ifndef DROPMOAT_RUNTIME_ZIPSTORE_H_
#define DROPMOAT_RUNTIME_ZIPSTORE_H_

#include <cstddef>
#include <cstdint>

// How far from the end of the file the end record is searched for.
constexpr uint64_t kZipSearchWindow = 69632;

// Where the central directory is, as the chosen end record says.
struct ZipStore {
  const unsigned char* data;  // first byte of the file
  uint64_t size;              // bytes in the file
  uint64_t cdir_offset;       // central directory, offset from data
  uint64_t cdir_size;         // its size in bytes
  uint64_t count;             // number of entries
  uint64_t end_offset;        // the end record that described the store
  bool zip64;                 // the end record was a zip64 one
};

// One central directory entry, sizes and offsets resolved (zip64 extra
// field applied). The name points into the range and is not NUL-terminated.
struct ZipEntry {
  const char* name;
  size_t namelen;
  uint32_t method;        // 0 stored, 8 deflate, others unsupported
  uint32_t crc32;
  uint64_t csize;         // bytes in the store
  uint64_t usize;         // bytes once extracted
  uint64_t header_offset; // local header, offset from data
  uint64_t data_offset;   // entry data (after the local header), from data
  uint32_t mode;          // Unix mode from the external attributes, or 0
};

// Searches backwards over the last kZipSearchWindow bytes for a valid end
// record or zip64 locator. Returns false when the range holds no valid store.
bool ZipFindStore(const unsigned char* data, uint64_t size, ZipStore* store);

// Entry iteration. *cursor starts at 0 (meaning the first entry). Returns 1
// and fills *entry, 0 after the last entry, -1 when the entry at the cursor
// is malformed (iteration cannot go on). An entry whose local header or data
// lies outside the range is malformed.
int ZipNextEntry(const ZipStore& store, uint64_t* cursor, ZipEntry* entry);

// Finds an entry by exact name (no leading "/"). Returns false if absent.
bool ZipFindEntry(const ZipStore& store, const char* name, size_t namelen,
                  ZipEntry* entry);

// Extracts an entry into out[0, cap). Method 0 is copied, method 8 raw
// inflated. Returns false for another method, a failed inflation, a size
// other than entry.usize, a CRC-32 other than entry.crc32, or
// cap < entry.usize.
bool ZipReadEntry(const ZipStore& store, const ZipEntry& entry, void* out,
                  size_t cap);

// Whether path is inside the store: "/zip" or "/zip/...".
bool ZipIsStorePath(const char* path);

// Turns a path under "/zip" into an entry name: "/zip" gives "", "/zip/a//b"
// gives "a/b" ("." components dropped, ".." pops one). Returns the length
// written into name[0, cap), or -1 when the path is not inside the store or
// the result is 1024 bytes or more.
int ZipPathToName(const char* path, char* name, size_t cap);

// The run time's own store: the program's file, mapped read-only on first
// call (the path the loader passed at entry, else /proc/self/exe). Returns
// nullptr when the file holds no valid store. Not async-signal-safe on the
// first call; later calls only read a pointer.
const ZipStore* ZipOpenSelf();

// The path ZipOpenSelf opened ("" before, or when nothing could be opened).
const char* ZipSelfPath();

// Reads the entry a "/zip/..." path names, from the program's own store, into
// out[0, cap). Returns the byte count, or -1 (not in the store, absent, a
// directory, too big, or unreadable).
long ZipReadPath(const char* path, void* out, size_t cap);

#endif
