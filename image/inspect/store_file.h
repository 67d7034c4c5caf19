// An image file read whole, with its zip store located: what zavtool's
// ls, cat and addr work on.
#ifndef DROPMOAT_IMAGE_INSPECT_STORE_FILE_H_
#define DROPMOAT_IMAGE_INSPECT_STORE_FILE_H_

#include <string>

#include "runtime/zipstore.h"

struct StoreFile {
  std::string path;
  std::string bytes;  // the whole file; store.data points into it
  ZipStore store{};

  StoreFile() = default;
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
};

// Reads the file and finds its store. Messages name the file.
bool OpenStoreFile(const std::string& path, StoreFile* f, std::string* err);

// Extracts the entry of that exact name (a leading "/zip/" is accepted).
bool ReadStoreEntry(const StoreFile& f, const std::string& name, std::string* data,
                    std::string* err);

#endif
