// One gzip member (RFC 1952) as the launcher's `gzip -dc` reads it: the
// fixed header 1f 8b, method 8, flags 0, mtime 0, extra flags 2 (best
// compression), OS 3 (Unix); raw deflate data; CRC-32 and length.
#ifndef DROPMOAT_IMAGE_BUILD_GZIP_MEMBER_H_
#define DROPMOAT_IMAGE_BUILD_GZIP_MEMBER_H_

#include <string>

constexpr size_t kGzipHeaderSize = 10;

// Compresses data into one member. Fails only when zlib does.
bool MakeGzipMember(const std::string& data, std::string* member, std::string* err);

#endif
