// Where the sharing process stopped reading each member's stream: one line
// "HOST ID" per stream in a small file, replaced whole (written beside it,
// flushed to disk, renamed over it, the directory flushed), so that a crash
// leaves the old positions or the new ones, never a mixture.
#ifndef DROPMOAT_SHARE_POSITION_FILE_H_
#define DROPMOAT_SHARE_POSITION_FILE_H_

#include <map>
#include <string>

// true, and each host's id in IDS, when PATH holds positions. A file of
// the one stream all hosts once shared holds one id alone: that id is
// FORMER (a time on the same server's clock, where every stream goes on),
// IDS empty. false, with ERR = errno (ENOENT for a new host, EINVAL for a
// file that holds neither).
bool ReadPositions(const std::string& path, std::map<std::string, std::string>* ids,
                   std::string* former, int* err);
// The file's text for IDS.
std::string PositionText(const std::map<std::string, std::string>& ids);
// Replaces PATH's content with TEXT; false, errno set, when a step failed
// (the old file is then still whole).
bool WritePosition(const std::string& path, const std::string& text);
// Whether TEXT is a stream id: digits, a dash, digits.
bool IsStreamId(const std::string& text);

#endif
