// Writer of an image's zip store: local entries, central directory and end
// record, with every offset counted from the image file's first byte.
//
// Use from the image builder:
//
//   std::vector<StoreEntry> entries;
//   std::string store, err;
//   if (!MakeImageStoreEntries(symtab_amd64, /*symtab_aarch64=*/"", kHostZoneDir,
//                              &entries, &err) ||
//       !WriteZipStore(offset_of_store_in_image, entries, &store, &err))
//     Fail(err);
//   // append `store` to the image at offset_of_store_in_image; it must be
//   // the last bytes of the file.
//
// The symbol tables come from MakeSymtab (image/symtab_writer.h).
#ifndef DROPMOAT_IMAGE_BUILD_ZIP_WRITER_H_
#define DROPMOAT_IMAGE_BUILD_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

// The host's zone directory, where the zone files are taken from.
extern const char kHostZoneDir[];  // "/usr/share/zoneinfo"

// Name of the empty entry that ends the store and marks our run time.
extern const char kStoreMarkerName[];  // ".zavrt"

struct StoreEntry {
  std::string name;          // archive path; directories end in '/'
  std::string data;          // uncompressed content
  uint16_t method = 0;       // 0 stored, 8 deflate
  uint16_t version_needed = 10;
  uint32_t external_attributes = 0;  // Unix mode in the upper 16 bits
  uint16_t dos_date = 0;
  uint16_t dos_time = 0;
  bool ntfs_extra = false;   // NTFS timestamp field in the central directory
  uint64_t ntfs_time = 0;    // Windows file time for all three NTFS times
};

// Entry makers with the attributes that the image's store uses.
StoreEntry SymtabZipEntry(const std::string& name, const std::string& table);
StoreEntry DirZipEntry(const std::string& name);
StoreEntry ZoneZipEntry(const std::string& name, const std::string& tzif);
StoreEntry MarkerZipEntry(const std::string& name);

// DOS date and time fields of a wall-clock time.
uint16_t DosDate(int year, int month, int day);
uint16_t DosTime(int hour, int minute, int second);
// Windows file time (100 ns units since 1601-01-01 UTC) of a UTC time.
uint64_t WindowsFileTime(int year, int month, int day, int hour, int minute,
                         int second);

// The image's entry list: ".symtab.amd64", ".symtab.arm64" when
// symtab_aarch64 is not empty, the zone directories, the zone files read from
// zone_dir (symbolic links followed), and the marker last. Fails, naming
// the file, when a zone file cannot be read.
bool MakeImageStoreEntries(const std::string& symtab_amd64,
                           const std::string& symtab_aarch64,
                           const std::string& zone_dir,
                           std::vector<StoreEntry>* entries, std::string* err);

// Writes the archive for entries into *out as if *out began at base_offset
// in the image file. Fails when the archive would need zip64 records.
bool WriteZipStore(uint64_t base_offset, const std::vector<StoreEntry>& entries,
                   std::string* out, std::string* err);

#endif
