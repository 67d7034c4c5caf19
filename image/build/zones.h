// The time zone files that an image's zip store carries, and the directory
// entries above them. Names are relative to the zone directory
// ("usr/share/zoneinfo/" inside the store, /usr/share/zoneinfo on the host).
#ifndef DROPMOAT_IMAGE_BUILD_ZONES_H_
#define DROPMOAT_IMAGE_BUILD_ZONES_H_

#include <cstddef>

// Archive path of the zone directory, with its trailing slash.
extern const char kZoneRoot[];

// Subdirectories of the zone directory, each with a trailing slash, in
// archive order; the zone directory itself comes before them.
extern const char* const kZoneSubdirs[];
extern const size_t kZoneSubdirCount;  // 8

// Zone files in archive order.
extern const char* const kZoneNames[];
extern const size_t kZoneNameCount;  // 90

#endif
