#include "image/gzip_member.h"

#include <zlib.h>

#include "image/le_bytes.h"

bool MakeGzipMember(const std::string& data, std::string* member, std::string* err) {
  // zlib's own gzip wrapper writes its own header bytes; the format wants
  // these exact ones, so the header and trailer are ours and zlib writes
  // raw deflate (negative window bits).
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    *err = "gzip: deflateInit2 failed";
    return false;
  }
  std::string raw(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(raw.data());
  z.avail_out = static_cast<uInt>(raw.size());
  int rc = deflate(&z, Z_FINISH);
  raw.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) {
    *err = "gzip: deflate did not finish";
    return false;
  }
  static const char kHeader[kGzipHeaderSize] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 2, 3};
  member->assign(kHeader, kGzipHeaderSize);
  member->append(raw);
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  AppendLe(member, crc, 4);
  AppendLe(member, data.size() & 0xffffffffu, 4);
  return true;
}
