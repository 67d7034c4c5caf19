// Raw deflate (no zlib or gzip wrapper) at the best compression, the form
// that zip entries and gzip members hold.
#ifndef DROPMOAT_IMAGE_BUILD_DEFLATE_H_
#define DROPMOAT_IMAGE_BUILD_DEFLATE_H_

#include <string>

// Compresses in into *out. mem_level is zlib's memory level (1 to 9); it
// changes the compressed bytes, so each caller names its own. On failure
// *err names the zlib step that failed and its status.
bool DeflateRaw(const std::string& in, int mem_level, std::string* out, std::string* err);

#endif
