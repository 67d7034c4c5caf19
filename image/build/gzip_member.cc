#include "image/build/gzip_member.h"

#include <zlib.h>

#include "image/build/deflate.h"
#include "image/io/le_bytes.h"

bool MakeGzipMember(const std::string& data, std::string* member, std::string* err) {
  // zlib's own gzip wrapper writes its own header bytes; the format wants
  // these exact ones, so the header and trailer are ours.
  std::string raw;
  if (!DeflateRaw(data, /*mem_level=*/9, &raw, err)) {
    *err = "gzip: " + *err;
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
