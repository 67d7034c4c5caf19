#include "image/build/zip_writer.h"

#include <zlib.h>

#include "image/build/deflate.h"
#include "image/io/le_bytes.h"
#include "image/io/read_file.h"
#include "image/build/zones.h"

const char kHostZoneDir[] = "/usr/share/zoneinfo";
const char kStoreMarkerName[] = ".zavrt";

namespace {

// Signatures and field values of the zip format.
constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;

constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMadeByUnix45 = 0x032D;
constexpr uint16_t kNtfsTag = 0x000A;
constexpr uint16_t kNtfsTimesTag = 0x0001;
constexpr size_t kNtfsExtraSize = 36;

constexpr uint32_t kModeDir = 040755;
constexpr uint32_t kModeFile = 0100644;

// The symbol tables are dated apart from the zone files and the marker,
// which keep the date of the zone data's release.
constexpr int kSymtabDate[3] = {2023, 7, 29};
constexpr int kZoneDate[3] = {2022, 3, 17};
constexpr int kZoneHour = 7;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t DosTime(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

uint64_t WindowsFileTime(int year, int month, int day, int hour, int minute,
                         int second) {
  constexpr uint64_t kEpochDiff = 11644473600;  // seconds from 1601 to 1970
  int64_t unix_seconds = DaysFromCivil(year, month, day) * 86400 +
                         hour * 3600 + minute * 60 + second;
  return (static_cast<uint64_t>(unix_seconds) + kEpochDiff) * 10000000;
}

StoreEntry SymtabZipEntry(const std::string& name, const std::string& table) {
  StoreEntry e;
  e.name = name;
  e.data = table;
  e.method = 8;
  e.version_needed = 45;
  e.external_attributes = 0;
  e.dos_date = DosDate(kSymtabDate[0], kSymtabDate[1], kSymtabDate[2]);
  e.dos_time = DosTime(0, 0, 0);
  return e;
}

// Directories, zone files and the marker share the zone data's date. With
// no data, an entry stays stored and needs version 1.0 to extract.
static StoreEntry ZoneDated(const std::string& name, uint32_t mode) {
  StoreEntry e;
  e.name = name;
  e.method = 0;
  e.version_needed = 10;
  e.external_attributes = mode << 16;
  e.dos_date = DosDate(kZoneDate[0], kZoneDate[1], kZoneDate[2]);
  e.dos_time = DosTime(kZoneHour, 0, 0);
  e.ntfs_extra = true;
  e.ntfs_time = WindowsFileTime(kZoneDate[0], kZoneDate[1], kZoneDate[2],
                                kZoneHour, 0, 0);
  return e;
}

StoreEntry DirZipEntry(const std::string& name) { return ZoneDated(name, kModeDir); }

StoreEntry ZoneZipEntry(const std::string& name, const std::string& tzif) {
  StoreEntry e = ZoneDated(name, kModeFile);
  e.data = tzif;
  e.method = 8;
  e.version_needed = 20;
  return e;
}

StoreEntry MarkerZipEntry(const std::string& name) { return ZoneDated(name, kModeFile); }

bool MakeImageStoreEntries(const std::string& symtab_amd64,
                           const std::string& symtab_aarch64,
                           const std::string& zone_dir,
                           std::vector<StoreEntry>* entries, std::string* err) {
  entries->clear();
  entries->push_back(SymtabZipEntry(".symtab.amd64", symtab_amd64));
  if (!symtab_aarch64.empty())
    entries->push_back(SymtabZipEntry(".symtab.arm64", symtab_aarch64));
  const std::string root = kZoneRoot;
  entries->push_back(DirZipEntry(root));
  for (size_t i = 0; i < kZoneSubdirCount; ++i)
    entries->push_back(DirZipEntry(root + kZoneSubdirs[i]));
  for (size_t i = 0; i < kZoneNameCount; ++i) {
    std::string tzif;
    if (!ReadWholeFile(zone_dir + "/" + kZoneNames[i], &tzif, err)) return false;
    entries->push_back(ZoneZipEntry(root + kZoneNames[i], tzif));
  }
  entries->push_back(MarkerZipEntry(kStoreMarkerName));
  return true;
}

bool WriteZipStore(uint64_t base_offset, const std::vector<StoreEntry>& entries,
                   std::string* out, std::string* err) {
  out->clear();
  if (entries.size() > 0xFFFF) {
    *err = "zip store: " + std::to_string(entries.size()) +
           " entries, at most 65535 fit without zip64 records";
    return false;
  }
  std::string central;
  for (const StoreEntry& e : entries) {
    const std::string where = "zip store entry \"" + e.name + "\": ";
    if (e.name.size() > 0xFFFF) {
      *err = where + "name longer than 65535 bytes";
      return false;
    }
    if (e.data.size() > 0xFFFFFFFE) {
      *err = where + "size " + std::to_string(e.data.size()) +
             " needs zip64 records";
      return false;
    }
    std::string stored;
    if (e.method == 8) {
      if (!DeflateRaw(e.data, /*mem_level=*/8, &stored, err)) {
        *err = where + *err;
        return false;
      }
    } else if (e.method == 0) {
      stored = e.data;
    } else {
      *err = where + "method " + std::to_string(e.method) +
             ", expected 0 (stored) or 8 (deflate)";
      return false;
    }
    uint64_t local_offset = base_offset + out->size();
    if (local_offset > 0xFFFFFFFE) {
      *err = where + "local header at " + HexString(local_offset) +
             " needs zip64 records";
      return false;
    }
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
              static_cast<uInt>(e.data.size())));
    uint16_t name_len = static_cast<uint16_t>(e.name.size());
    uint32_t csize = static_cast<uint32_t>(stored.size());
    uint32_t usize = static_cast<uint32_t>(e.data.size());

    AppendLe(out, kLocalSig, 4);
    AppendLe(out, e.version_needed, 2);
    AppendLe(out, kFlagUtf8, 2);
    AppendLe(out, e.method, 2);
    AppendLe(out, e.dos_time, 2);
    AppendLe(out, e.dos_date, 2);
    AppendLe(out, crc, 4);
    AppendLe(out, csize, 4);
    AppendLe(out, usize, 4);
    AppendLe(out, name_len, 2);
    AppendLe(out, 0, 2);  // local headers carry no extra field
    out->append(e.name);
    out->append(stored);

    AppendLe(&central, kCentralSig, 4);
    AppendLe(&central, kMadeByUnix45, 2);
    AppendLe(&central, e.version_needed, 2);
    AppendLe(&central, kFlagUtf8, 2);
    AppendLe(&central, e.method, 2);
    AppendLe(&central, e.dos_time, 2);
    AppendLe(&central, e.dos_date, 2);
    AppendLe(&central, crc, 4);
    AppendLe(&central, csize, 4);
    AppendLe(&central, usize, 4);
    AppendLe(&central, name_len, 2);
    AppendLe(&central, e.ntfs_extra ? kNtfsExtraSize : 0, 2);
    AppendLe(&central, 0, 2);  // comment length
    AppendLe(&central, 0, 2);  // disk number start
    AppendLe(&central, 0, 2);  // internal attributes
    AppendLe(&central, e.external_attributes, 4);
    AppendLe(&central, static_cast<uint32_t>(local_offset), 4);
    central.append(e.name);
    if (e.ntfs_extra) {
      AppendLe(&central, kNtfsTag, 2);
      AppendLe(&central, kNtfsExtraSize - 4, 2);
      AppendLe(&central, 0, 4);  // reserved
      AppendLe(&central, kNtfsTimesTag, 2);
      AppendLe(&central, 24, 2);
      AppendLe(&central, e.ntfs_time, 8);  // modification
      AppendLe(&central, e.ntfs_time, 8);  // access
      AppendLe(&central, e.ntfs_time, 8);  // creation
    }
  }
  uint64_t central_offset = base_offset + out->size();
  if (central_offset > 0xFFFFFFFE || central.size() > 0xFFFFFFFE ||
      central_offset + central.size() > 0xFFFFFFFE) {
    *err = "zip store: central directory at " + HexString(central_offset) +
           " of " + std::to_string(central.size()) +
           " bytes needs zip64 records";
    return false;
  }
  out->append(central);
  uint16_t count = static_cast<uint16_t>(entries.size());
  AppendLe(out, kEndSig, 4);
  AppendLe(out, 0, 2);  // this disk
  AppendLe(out, 0, 2);  // disk of the central directory
  AppendLe(out, count, 2);
  AppendLe(out, count, 2);
  AppendLe(out, static_cast<uint32_t>(central.size()), 4);
  AppendLe(out, static_cast<uint32_t>(central_offset), 4);
  AppendLe(out, 0, 2);  // comment length
  return true;
}
