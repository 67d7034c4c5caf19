#include "image/inspect/store_file.h"

#include <algorithm>
#include <new>

#include "image/io/le_bytes.h"
#include "image/io/read_file.h"

bool OpenStoreFile(const std::string& path, StoreFile* f, std::string* err) {
  f->path = path;
  if (!ReadWholeFile(path, &f->bytes, err)) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(f->bytes.data());
  if (!ZipFindStore(data, f->bytes.size(), &f->store)) {
    uint64_t searched = std::min<uint64_t>(kZipSearchWindow, f->bytes.size());
    *err = path + ": no zip store: expected a valid zip end record in the last " +
           std::to_string(searched) + " of its " + std::to_string(f->bytes.size()) + " bytes";
    return false;
  }
  return true;
}

bool ReadStoreEntry(const StoreFile& f, const std::string& name, std::string* data,
                    std::string* err) {
  std::string entry_name = name;
  if (name.rfind("/zip/", 0) == 0 || name == "/zip") {
    char buf[1024];
    int n = ZipPathToName(name.c_str(), buf, sizeof(buf));
    if (n < 0) {
      *err = f.path + ": \"" + name + "\" names no entry of the store";
      return false;
    }
    entry_name.assign(buf, n);
  }
  ZipEntry e;
  if (!ZipFindEntry(f.store, entry_name.data(), entry_name.size(), &e)) {
    *err = f.path + ": no entry \"" + entry_name + "\" in the zip store";
    return false;
  }
  // Deflate expands at most about 1032 to 1; a larger claim is a lie.
  if (e.usize / 1032 > e.csize + 1) {
    *err = f.path + ": " + HexString(e.header_offset) + ": entry \"" + entry_name + "\": claims " +
           std::to_string(e.usize) + " bytes from " + std::to_string(e.csize) +
           " stored; expected at most 1032 times the stored size";
    return false;
  }
  if (e.usize > kMaxInputBytes) {
    *err = f.path + ": " + HexString(e.header_offset) + ": entry \"" + entry_name + "\": claims " +
           std::to_string(e.usize) + " bytes; expected at most " + std::to_string(kMaxInputBytes);
    return false;
  }
  try {
    data->assign(e.usize, '\0');
  } catch (const std::bad_alloc&) {
    *err = f.path + ": entry \"" + entry_name + "\": cannot hold " + std::to_string(e.usize) +
           " bytes in memory";
    return false;
  }
  if (!ZipReadEntry(f.store, e, data->data(), data->size())) {
    *err = f.path + ": " + HexString(e.header_offset) + ": entry \"" + entry_name +
           "\": cannot extract: expected method 0 or 8 data that yields " +
           std::to_string(e.usize) + " bytes of the recorded CRC-32 (method " +
           std::to_string(e.method) + ", " + std::to_string(e.csize) + " bytes stored)";
    return false;
  }
  return true;
}
