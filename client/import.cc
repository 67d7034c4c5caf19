/*
 * Sends a list of addresses to the daemon line by line, without first holding or checking the
 * whole list. ImportList opens the input and the socket, then passes each line through ReadLine,
 * ParseListLine, RequestDatagram and SendDatagram. A bad line is reported and passed over, while a
 * failed send ends the run; entries before either have already gone out. One Tally feeds the
 * progress line, the line numbers in messages and the summary. Progress::Clear has to come before
 * other output, or the text would run into the progress line.
 */
#include "client/import.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client/sender.h"
#include "client/status.h"
#include "datagram/datagram.h"

namespace {

// '\r' is here so that files with CRLF line ends work: ReadLine takes off only the '\n'.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool StartsComment(char c) {
  return c == '#' || c == ';';
}

// The monotonic clock keeps the progress interval right when the system time is set.
long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What one run has done so far, for the progress line and the summary.
struct Tally {
  // Counts blank and comment lines too, so it can exceed sent plus refused; it is also the line
  // number in messages, from 1.
  size_t lines = 0;
  size_t sent = 0;
  size_t refused = 0;
};

// The progress line on a terminal, rewritten in place at most every 200 ms.
class Progress {
 public:
  Progress() : on_(isatty(STDERR_FILENO) == 1) {}
  void Show(const Tally& t, bool now) {
    if (!on_) return;
    long long ms = NowMs();
    if (!now && ms - last_ms_ < 200) return;
    last_ms_ = ms;
    fprintf(stderr, "\rdropmoat: import: line %zu, %zu sent, %zu refused", t.lines, t.sent,
            t.refused);
    shown_ = true;
  }
  // Clears the line before anything else is written to the terminal.
  void Clear() {
    // shown_ is set only past the terminal test in Show, so no escape sequence reaches a
    // redirected standard error.
    if (!shown_) return;
    fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  long long last_ms_ = 0;
};

// Reads the next line of F into LINE, without its newline: false at the
// end. A line longer than kImportLineMax is cut there and the rest passed
// over; LONG says so.
bool ReadLine(FILE* f, std::string* line, bool* too_long) {
  line->clear();
  *too_long = false;
  // An int, so that a 0xff byte in the file is not taken for EOF.
  int c;
  // Lets a last line without a newline still count as a line, while the end right after a newline
  // gives false.
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() < kImportLineMax) {
      line->push_back(static_cast<char>(c));
    } else {
      *too_long = true;
    }
  }
  return any;
}

// The datagram for REQ: the request itself, or with SECS the form that
// carries its lifetime (a network's too).
size_t RequestDatagram(const Request& req, uint32_t secs, unsigned char* out) {
  if (secs == 0) {
    memcpy(out, req.bytes, req.len);
    return req.len;
  }
  return EncodeNetworkSecs(req.bytes, req.addr_len, req.prefix_len, secs, out);
}

}  // namespace

ListLine ParseListLine(const std::string& line, Request* req, std::string* token,
                       std::string* why) {
  size_t i = 0, n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  token->clear();
  if (i == n || StartsComment(line[i])) return ListLine::kBlank;
  size_t start = i;
  while (i < n && !IsBlank(line[i]) && !StartsComment(line[i])) ++i;
  *token = line.substr(start, i - start);
  while (i < n && IsBlank(line[i])) ++i;
  if (i < n && !StartsComment(line[i])) {
    *why = "text after the address that is no comment (';' or '#')";
    return ListLine::kBad;
  }
  if (token->find('\0') != std::string::npos || !ParseRequest(token->c_str(), req)) {
    *why = token->find(':') != std::string::npos ? "not an IPv6 address" : "not an IPv4 address";
    return ListLine::kBad;
  }
  return ListLine::kEntry;
}

int ImportList(const char* sock_path, const char* file, uint32_t secs) {
  bool from_stdin = strcmp(file, "-") == 0;
  const char* name = from_stdin ? "standard input" : file;
  FILE* f = from_stdin ? stdin : fopen(file, "re");
  if (!f) {
    fprintf(stderr, "dropmoat: import: cannot open \"%s\": %s\n", file, strerror(errno));
    return kBadAddress;
  }
  RequestSender s;
  int rc = OpenSender(sock_path, &s);
  if (rc != kSent) {
    if (!from_stdin) fclose(f);
    return rc;
  }
  Tally t;
  Progress progress;
  std::string line, token, why;
  bool too_long;
  int status = kSent;
  while (ReadLine(f, &line, &too_long)) {
    ++t.lines;
    Request req;
    ListLine kind = ParseListLine(line, &req, &token, &why);
    // Part of the line is lost, so even an entry that parsed is refused; a long comment is still
    // only a comment.
    if (too_long && kind != ListLine::kBlank) {
      kind = ListLine::kBad;
      why = "line longer than " + std::to_string(kImportLineMax) + " bytes";
    }
    if (kind == ListLine::kBlank) continue;
    if (kind == ListLine::kBad) {
      ++t.refused;
      progress.Clear();
      fprintf(stderr, "dropmoat: import: %s:%zu: \"%.64s\": %s\n", name, t.lines, token.c_str(),
              why.c_str());
      progress.Show(t, true);
      continue;
    }
    unsigned char dgram[kDatagramMaxBytes];
    size_t len = RequestDatagram(req, secs, dgram);
    if (!SendDatagram(&s, dgram, len)) {
      progress.Clear();
      // The length of the list is not known, so the total is what was sent plus the request that
      // failed.
      status = SendFailure(sock_path, errno, t.sent, t.sent + 1);
      fprintf(stderr, "dropmoat: import: stopped at %s:%zu\n", name, t.lines);
      break;
    }
    ++t.sent;
    progress.Show(t, false);
  }
  // getc returns EOF for an error as well as for the end, and the stream must be asked before
  // fclose.
  bool read_failed = ferror(f);
  if (!from_stdin) fclose(f);
  CloseSender(&s);
  progress.Clear();
  if (read_failed && status == kSent) {
    fprintf(stderr, "dropmoat: import: reading %s failed after line %zu\n", name, t.lines);
    status = kBadAddress;
  }
  printf("import: %zu sent, %zu refused, %zu lines read from %s\n", t.sent, t.refused, t.lines,
         name);
  // Refused lines change the status only when nothing worse has set it.
  if (status == kSent && t.refused) status = kBadAddress;
  return status;
}
