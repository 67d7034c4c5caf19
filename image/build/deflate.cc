#include "image/build/deflate.h"

#include <zlib.h>

bool DeflateRaw(const std::string& in, int mem_level, std::string* out, std::string* err) {
  z_stream z{};
  int rc = deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, mem_level, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    *err = "deflate: initialisation failed (zlib status " + std::to_string(rc) + ")";
    return false;
  }
  out->resize(deflateBound(&z, in.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    *err = "deflate: did not finish (zlib status " + std::to_string(rc) + ")";
    return false;
  }
  return true;
}
