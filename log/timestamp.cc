// Log timestamps. The termination handler builds its line with these too, so
// everything here must be async-signal-safe.
//
// The conversion to local time is the run time's own (runtime/tz.h): it
// takes no lock and allocates nothing once the zone is loaded, and the
// program loads it before main. Signals stay blocked while a conversion runs
// so that the kept values are never half updated; conversions happen at
// most once per second.
#include "log/timestamp.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "runtime/tz.h"

static char g_timestamp[27];
static struct tm g_kept_tm;
static time_t g_kept_secs;
static bool g_kept_valid;

static void PutDigits(char* p, int width, long v) {
  if (v < 0) v = 0;
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

static void Render(char* p, const struct tm& t, long nsec) {
  PutDigits(p, 4, (t.tm_year + 1900L) % 10000);
  p[4] = '-';
  PutDigits(p + 5, 2, t.tm_mon + 1);
  p[7] = '-';
  PutDigits(p + 8, 2, t.tm_mday);
  p[10] = 'T';
  PutDigits(p + 11, 2, t.tm_hour);
  p[13] = ':';
  PutDigits(p + 14, 2, t.tm_min);
  p[16] = ':';
  PutDigits(p + 17, 2, t.tm_sec);
  p[19] = '.';
  PutDigits(p + 20, 6, nsec / 1000);
  p[26] = '\0';
}

volatile sig_atomic_t g_timestamp_generation;

const char* TimestampAt(struct timespec ts) {
  for (;;) {
    // Counted in unsigned arithmetic: the count wraps after 2^31 lines,
    // which a long-lived daemon reaches, and signed overflow is undefined.
    unsigned next = static_cast<unsigned>(g_timestamp_generation) + 1u;
    sig_atomic_t gen = static_cast<sig_atomic_t>(next);
    g_timestamp_generation = gen;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // keep the work inside
    // The test of the kept seconds is inside the loop too: a handler that
    // struck after it may have kept another second, and its text would
    // otherwise get this reading's microseconds.
    if (!g_kept_valid || ts.tv_sec != g_kept_secs) {
      sigset_t all, old;
      sigfillset(&all);
      sigprocmask(SIG_BLOCK, &all, &old);
      TzLocalTime(ts.tv_sec, &g_kept_tm);
      g_kept_secs = ts.tv_sec;
      g_kept_valid = true;
      sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    struct tm tm = g_kept_tm;
    char text[sizeof(g_timestamp)];
    Render(text, tm, ts.tv_nsec);
    for (size_t i = 0; i < sizeof(text); ++i) g_timestamp[i] = text[i];
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (g_timestamp_generation == gen) return g_timestamp;
  }
}

const char* GetTimestamp() {
  int saved = errno;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const char* s = TimestampAt(ts);
  errno = saved;
  return s;
}
