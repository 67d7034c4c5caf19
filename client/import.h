// dropmoat import: a list of addresses and networks, one a line, sent to
// the daemon as ban requests. Published blocklists come in a few forms;
// all of them are one address or network first on a line, then maybe a
// comment after ';' or '#' (or plain text after the address), and lines
// that hold only a comment. Each entry goes to the daemon, which decides
// it as any other request; the client refuses only what is no address.
#ifndef DROPMOAT_CLIENT_IMPORT_H_
#define DROPMOAT_CLIENT_IMPORT_H_

#include <cstdint>
#include <string>

#include "client/request.h"

// Longest line read as one; the rest of a longer line is passed over and
// the line refused.
constexpr size_t kImportLineMax = 4096;

enum class ListLine { kBlank, kEntry, kBad };

// Reads one line (without its newline): kBlank for a line with nothing but
// blanks and a comment, kEntry with REQ filled, or kBad with WHY saying
// what is wrong. TOKEN gets the entry's text either way.
ListLine ParseListLine(const std::string& line, Request* req, std::string* token,
                       std::string* why);

// Sends every entry of FILE ("-": standard input) to the daemon's socket at
// SOCK_PATH; with SECS > 0 each ban lasts that long. Returns the exit
// status (client/status.h).
int ImportList(const char* sock_path, const char* file, uint32_t secs);

#endif
