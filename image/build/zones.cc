#include "image/build/zones.h"

const char kZoneRoot[] = "usr/share/zoneinfo/";

const char* const kZoneSubdirs[] = {
    "Europe/", "Asia/", "Pacific/", "America/", "America/Argentina/",
    "Africa/", "Australia/", "Etc/",
};
const size_t kZoneSubdirCount = sizeof(kZoneSubdirs) / sizeof(kZoneSubdirs[0]);

const char* const kZoneNames[] = {
    "CET", "CST6CDT", "EET", "EST", "EST5EDT", "GMT", "HST", "MET", "MST",
    "MST7MDT", "PST8PDT", "WET",

    "Europe/Brussels", "Europe/Bucharest", "Europe/Dublin", "Europe/Istanbul",

    "Asia/Bangkok", "Asia/Dhaka", "Asia/Dubai", "Asia/Hong_Kong",
    "Asia/Jakarta", "Asia/Jerusalem", "Asia/Kabul", "Asia/Karachi",
    "Asia/Kolkata", "Asia/Manila", "Asia/Seoul", "Asia/Shanghai",
    "Asia/Singapore", "Asia/Taipei", "Asia/Tehran", "Asia/Tokyo",

    "Pacific/Auckland", "Pacific/Chatham", "Pacific/Fiji", "Pacific/Guam",
    "Pacific/Honolulu", "Pacific/Port_Moresby",

    "America/Anchorage", "America/Bogota", "America/Chicago", "America/Denver",
    "America/Halifax", "America/Lima", "America/Los_Angeles",
    "America/Mexico_City", "America/New_York", "America/Phoenix",
    "America/Santiago", "America/Sao_Paulo", "America/St_Johns",
    "America/Argentina/Buenos_Aires",

    "Africa/Algiers", "Africa/Cairo", "Africa/Johannesburg", "Africa/Lagos",
    "Africa/Nairobi",

    "Australia/Adelaide", "Australia/Brisbane", "Australia/Melbourne",
    "Australia/Perth", "Australia/Sydney",

    "Etc/UTC", "Etc/GMT",
    "Etc/GMT-1", "Etc/GMT-2", "Etc/GMT-3", "Etc/GMT-4", "Etc/GMT-5",
    "Etc/GMT-6", "Etc/GMT-7", "Etc/GMT-8", "Etc/GMT-9", "Etc/GMT-10",
    "Etc/GMT-11", "Etc/GMT-12", "Etc/GMT-13", "Etc/GMT-14",
    "Etc/GMT+1", "Etc/GMT+2", "Etc/GMT+3", "Etc/GMT+4", "Etc/GMT+5",
    "Etc/GMT+6", "Etc/GMT+7", "Etc/GMT+8", "Etc/GMT+9", "Etc/GMT+10",
    "Etc/GMT+11", "Etc/GMT+12",
};
const size_t kZoneNameCount = sizeof(kZoneNames) / sizeof(kZoneNames[0]);
