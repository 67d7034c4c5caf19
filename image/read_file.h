// Reading a whole input file (a program, a loader, a zone file, an image)
// with an error that names the file and the failed step.
#ifndef DROPMOAT_IMAGE_READ_FILE_H_
#define DROPMOAT_IMAGE_READ_FILE_H_

#include <cstdint>
#include <string>

// The most zavtool holds in memory of one file, or of one piece extracted
// from a file. An image is a few MiB; this leaves room for large programs
// while keeping a wrong or hostile input from taking the machine's memory.
constexpr uint64_t kMaxInputBytes = uint64_t{256} << 20;

// Reads only a regular file of at most kMaxInputBytes; anything else (a
// directory, a FIFO, a device, a socket) is refused before a byte is read,
// and never blocks. On failure *err names the file and what is wrong, as
// in "PATH: cannot open: REASON", "PATH: is a FIFO; expected a regular
// file" or "PATH: N bytes; expected at most M".
bool ReadWholeFile(const std::string& path, std::string* data, std::string* err);

// "a directory", "a FIFO", "a character device", ... for a mode's file type.
const char* FileKind(unsigned mode);

#endif
