// The journal's stream on descriptor 2, and what priority a line has.
#include "log/journal.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

volatile sig_atomic_t g_journal;

namespace {

// DEV:INODE in decimal, as the service manager writes them; false for
// anything else.
bool ParseStream(const char* text, uint64_t* dev, uint64_t* ino) {
  uint64_t* field = dev;
  *dev = *ino = 0;
  bool digits = false;
  for (const char* p = text; *p; ++p) {
    if (*p == ':' && field == dev && digits) {
      field = ino;
      digits = false;
    } else if (*p >= '0' && *p <= '9' && *field < UINT64_MAX / 10) {
      *field = *field * 10 + static_cast<uint64_t>(*p - '0');
      digits = true;
    } else {
      return false;
    }
  }
  return field == ino && digits;
}

bool StartsWith(const char* p, size_t n, const char* word) {
  size_t len = strlen(word);
  return n >= len && memcmp(p, word, len) == 0;
}

}  // namespace

void FindJournal() {
  // The environment is read once, on the main flow at start-up: later
  // calls (a reopen's handler) only compare.
  static bool read;
  static bool given;
  static uint64_t dev, ino;
  if (!read) {
    const char* env = getenv("JOURNAL_STREAM");
    given = env && ParseStream(env, &dev, &ino);
    read = true;
  }
  struct stat st;
  g_journal = given && fstat(2, &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev &&
              static_cast<uint64_t>(st.st_ino) == ino;
}

int LinePriority(const char* line, size_t n) {
  if (StartsWith(line, n, "error: ")) return 3;
  if (StartsWith(line, n, "warning: ")) return 4;
  const char* msg = line;
  size_t len = n;
  const char* end = static_cast<const char*>(memchr(line, '\n', n));
  size_t head = end ? static_cast<size_t>(end - line) : n;
  for (size_t i = 0; i + 1 < head; ++i) {
    if (line[i] == ']' && line[i + 1] == ' ') {
      msg = line + i + 2;
      len = n - i - 2;
      break;
    }
  }
  if (StartsWith(msg, len, "error: ")) return 3;
  if (StartsWith(msg, len, "warning: ")) return 4;
  return 6;
}

void PriorityPrefix(int priority, char* out) {
  out[0] = '<';
  out[1] = static_cast<char>('0' + (priority & 7));
  out[2] = '>';
}
