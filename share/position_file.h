// Where the sharing process stopped reading the fleet's stream: one stream
// id in a small file, replaced whole (written beside it, flushed to disk,
// renamed over it, the directory flushed), so that a crash leaves the old
// position or the new one, never a mixture.
#ifndef DROPMOAT_SHARE_POSITION_FILE_H_
#define DROPMOAT_SHARE_POSITION_FILE_H_

#include <string>

// true and the id in ID when PATH holds one; false, with ERR = errno
// (ENOENT for a new host, EINVAL for a file that holds no stream id).
bool ReadPosition(const std::string& path, std::string* id, int* err);
// Replaces PATH's content with ID; false, errno set, when a step failed
// (the old file is then still whole).
bool WritePosition(const std::string& path, const std::string& id);
// Whether TEXT is a stream id: digits, a dash, digits.
bool IsStreamId(const std::string& text);

#endif
