// The client's exit statuses, one per thing the user has to do something
// different about.
#ifndef DROPMOAT_CLIENT_STATUS_H_
#define DROPMOAT_CLIENT_STATUS_H_

enum Status {
  kSent = 0,
  kBadAddress = 1,
  kNoDaemon = 2,
  kNotAllowed = 3,
  kSendFailed = 4,
  kNotReading = 5,
  kNoSet = 6,
  kNotBanned = 7,
  kListChanging = 8,
  kUsage = 64,
};

#endif
