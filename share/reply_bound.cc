#include "share/reply_bound.h"

namespace {

// A header line: a type byte, a number or a short text, CRLF. A status or
// an error of the server is some dozens of bytes.
constexpr size_t kLineMax = 4096;

// One value at the current level is complete: the arrays it ends end too.
void Complete(ReplyBound* b) {
  while (!b->open.empty()) {
    if (--b->open.back() > 0) return;
    b->open.pop_back();
  }
}

// A value dropped inside an array given up.
void Skipped(ReplyBound* b) {
  if (--b->skip == 0) Complete(b);  // the nil that stood for the array
}

bool ReadLength(const std::string& text, int64_t* out) {
  if (text == "-1") {
    *out = -1;
    return true;
  }
  if (text.empty() || text.size() > 15) return false;
  int64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  *out = v;
  return true;
}

// LINE is a whole header without its CRLF.
bool TakeHeader(ReplyBound* b, const std::string& line, std::string* out, std::string* why) {
  char type = line.empty() ? 0 : line[0];
  bool dropping = b->skip > 0;
  if (!dropping && b->open.empty()) {
    // A reply begins: its command said where its field lists are.
    b->field_depth = kFieldListDepth;
    if (!b->field_depths.empty()) {
      b->field_depth = b->field_depths.front();
      b->field_depths.pop_front();
    }
  }
  if (type == '+' || type == '-' || type == ':') {
    if (dropping) {
      Skipped(b);
      return true;
    }
    out->append(line).append("\r\n");
    Complete(b);
    return true;
  }
  int64_t n;
  if ((type != '$' && type != '*') || !ReadLength(line.substr(1), &n)) {
    *why = "a reply line that is not the protocol";
    return false;
  }
  if (type == '*' && n > kArrayMax) {
    *why = "a reply array too long";
    return false;
  }
  size_t depth = b->open.size();
  size_t fields = b->field_depth;
  if (type == '$') {
    size_t most = depth > fields ? kFieldBytesMax : kBulkMax;
    if (n < 0) {
      if (dropping) {
        Skipped(b);
      } else {
        out->append(line).append("\r\n");
        Complete(b);
      }
      return true;
    }
    b->left = static_cast<uint64_t>(n) + 2;
    if (dropping || static_cast<uint64_t>(n) > most) {
      if (!dropping) {
        out->append("$-1\r\n");
        b->skip = 1;  // the bulk itself: its end completes the nil
      }
      b->mode = ReplyBound::kDrop;
      return true;
    }
    out->append(line).append("\r\n");
    b->mode = ReplyBound::kPass;
    return true;
  }
  // An array.
  if (dropping) {
    b->skip += n > 0 ? n : 0;
    Skipped(b);
    return true;
  }
  if (n < 0) {
    out->append(line).append("\r\n");
    Complete(b);
    return true;
  }
  if (n == 0) {
    out->append(depth > fields ? "$-1" : line).append("\r\n");
    Complete(b);
    return true;
  }
  if (depth > fields || (depth == fields && n > kFieldsMax)) {
    out->append("$-1\r\n");
    b->skip = n;
    return true;
  }
  out->append(line).append("\r\n");
  b->open.push_back(n);
  return true;
}

}  // namespace

bool ReplyBoundFeed(ReplyBound* b, const char* in, size_t n, std::string* out, std::string* why) {
  size_t i = 0;
  while (i < n) {
    if (b->mode != ReplyBound::kHeader) {
      size_t take = b->left < n - i ? static_cast<size_t>(b->left) : n - i;
      if (b->mode == ReplyBound::kPass) out->append(in + i, take);
      i += take;
      b->left -= take;
      if (b->left > 0) return true;
      if (b->mode == ReplyBound::kPass) {
        Complete(b);
      } else {
        Skipped(b);
      }
      b->mode = ReplyBound::kHeader;
      continue;
    }
    char ch = in[i++];
    if (ch != '\n') {
      b->line.push_back(ch);
      if (b->line.size() > kLineMax) {
        *why = "a reply line too long";
        return false;
      }
      continue;
    }
    if (b->line.empty() || b->line.back() != '\r') {
      *why = "a reply line without CR";
      return false;
    }
    b->line.pop_back();
    std::string line;
    line.swap(b->line);
    if (!TakeHeader(b, line, out, why)) return false;
  }
  return true;
}
