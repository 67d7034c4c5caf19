#include "daemon/ban_record.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/exit_status.h"
#include "daemon/hash_table.h"
#include "daemon/log.h"
#include "daemon/record_entry.h"
#include "daemon/record_wake.h"
#include "daemon/settings.h"
#include "datagram/record_window.h"
#include "nft/nft_socket.h"
#include "sys/host.h"

namespace {

// A write reaches the disk at most this long after it was made: the
// window dropmoat-share waits out before its position passes a ban.
constexpr int kSyncWindowMs = kRecordSyncWindowMs;
// The file is written afresh once it holds this many times the live bans,
// and at least kCheckEvery entries; how often that is looked at.
constexpr size_t kCompactFactor = 4;
constexpr size_t kCheckEvery = 4096;
// Bans put back per netlink message: one acknowledgement for all of them,
// and the batch well inside the socket's send buffer (some 40 bytes each).
constexpr size_t kPutBackBatch = 2048;
// Dumps of the set that it changed under are taken again this often.
constexpr int kDumpTries = 5;
constexpr int kDumpWaitMs = 5000;
// A buffer of entries that grew beyond this is given back once written.
constexpr size_t kBigBuffer = 1 << 20;

struct Key {
  uint8_t len;
  uint8_t prefix;
  uint8_t bytes[16];
  bool operator==(const Key& o) const {
    return len == o.len && prefix == o.prefix && memcmp(bytes, o.bytes, 16) == 0;
  }
};

struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = 1469598103934665603u;  // FNV-1a
    h = (h ^ k.len) * 1099511628211u;
    h = (h ^ k.prefix) * 1099511628211u;
    for (uint8_t b : k.bytes) h = (h ^ b) * 1099511628211u;
    return static_cast<size_t>(h);
  }
};

// The live bans: each one's end in Unix milliseconds, 0 for never. Bans
// that ran out stay until the next look (DropExpired), which is skipped
// while none can have: none ends before g_first_end.
HashTable<Key, uint64_t, KeyHash> g_live;
uint64_t g_first_end = UINT64_MAX;

void NoteEnd(uint64_t end_ms) {
  if (end_ms && end_ms < g_first_end) g_first_end = end_ms;
}

const char* g_path;  // the record, or nullptr for none
int g_fd = -1;       // g_path, open for appending
bool g_had_table;
NftSocket* g_nft;  // the back-end's, for the dumps and the put-backs

std::vector<uint8_t> g_pending;  // entries not yet written
size_t g_pending_entries;
size_t g_file_entries;  // entries in the file after its header
size_t g_next_check = kCheckEvery;
bool g_write_failed;  // logged once until a write works again

bool g_dirty;  // written, not yet on the disk
uint64_t g_last_sync_ms;
int g_timer = -1;
bool g_timer_armed;

int g_epoll = -1;
// No epoll, timerfd or pidfd on this host: every commit reaches the disk at
// once, and the compaction child's SIGCHLD wakes the loop (record_wake.h).
bool g_wake_by_signals;

// The compaction's child, a pidfd that tells its end, the bans it writes,
// and what was appended since it was forked (it goes after the child's part).
pid_t g_child = -1;
int g_child_fd = -1;
size_t g_child_entries;
std::vector<uint8_t> g_since_fork;
size_t g_since_fork_entries;

uint64_t ClockMs(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

uint64_t NowMs() { return ClockMs(CLOCK_REALTIME); }
uint64_t MonoMs() { return ClockMs(CLOCK_MONOTONIC); }

Key KeyOf(const NftAddr& a) {
  Key k = {};
  k.len = a.len;
  k.prefix = static_cast<uint8_t>(NftPrefixLen(a));
  memcpy(k.bytes, a.bytes, a.len);
  return k;
}

bool Live(uint64_t end_ms, uint64_t now_ms) { return end_ms == 0 || end_ms > now_ms; }

// PATH.PID.new: a successor that takes over never writes the same file.
std::string g_tmp;
const std::string& TempPath() { return g_tmp; }

// Whether the file at the record's path is still the one we append to: a
// successor that took over has written its own in its place.
bool StillOurs() {
  struct stat at_path, ours;
  if (stat(g_path, &at_path) != 0 || fstat(g_fd, &ours) != 0) return false;
  return at_path.st_dev == ours.st_dev && at_path.st_ino == ours.st_ino;
}

void Complain(const char* what, uint32_t seq) {
  LOG("error: netlink: %s (sequence %ld)\n", what, static_cast<long>(seq));
}

[[noreturn]] void CannotRecord(const char* what) {
  LOG("error: %s the record of bans %s: %s (-R \"\" runs without it)\n", what, g_path,
      strerror(errno));
  _exit(kExitCannotWork);
}

// The same for a failure that FD, open, and TMP, made, are left behind by.
[[noreturn]] void CannotRecordLeaving(const char* what, int fd, const char* tmp) {
  int err = errno;
  if (fd != -1) close(fd);
  if (tmp) unlink(tmp);
  errno = err;
  CannotRecord(what);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w == -1 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void SyncDir() {
  std::string path = g_path;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return;
  fsync(fd);
  close(fd);
}

// The record's directory, when only its last level is missing (a fresh
// /var/lib/dropmoat).
void MakeDir() {
  std::string path = g_path;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  if (mkdir(path.substr(0, slash).c_str(), 0700) == -1) errno = 0;
}

// The header and every live ban as of NOW_MS, into FD; *COUNT the bans.
bool WriteSnapshot(int fd, uint64_t now_ms, size_t* count) {
  std::vector<uint8_t> buf(kRecordHeader, kRecordHeader + kRecordHeaderSize);
  constexpr size_t kChunk = 64 * 1024;
  buf.reserve(kChunk + kRecordEntrySize);
  *count = 0;
  for (const auto& [key, end] : g_live) {
    if (!Live(end, now_ms)) continue;
    RecordEntry e = {kRecordBan, key.len, key.prefix, {}, end};
    memcpy(e.bytes, key.bytes, 16);
    size_t at = buf.size();
    buf.resize(at + kRecordEntrySize);
    EncodeEntry(e, buf.data() + at);
    ++*count;
    if (buf.size() >= kChunk) {
      if (!WriteAll(fd, buf.data(), buf.size())) return false;
      buf.clear();
    }
  }
  return WriteAll(fd, buf.data(), buf.size());
}

// The record written afresh from the live bans, in place of the old one,
// and opened for appending; ends the process when that fails.
void ReplaceFile() {
  std::string tmp = TempPath();
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd == -1) CannotRecord("cannot write");
  size_t count;
  if (!WriteSnapshot(fd, NowMs(), &count) || fdatasync(fd) != 0) {
    CannotRecordLeaving("cannot write", fd, tmp.c_str());
  }
  if (rename(tmp.c_str(), g_path) != 0) CannotRecordLeaving("cannot rename over", fd, tmp.c_str());
  SyncDir();
  if (g_fd != -1) close(g_fd);
  close(fd);
  g_fd = open(g_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (g_fd == -1) CannotRecord("cannot open");
  g_file_entries = count;
  g_next_check = count + kCheckEvery;
  g_dirty = false;
  g_last_sync_ms = MonoMs();
}

// The bans the file at g_path holds, into g_live; a file that is not there
// is an empty record.
void LoadFile() {
  int fd = open(g_path, O_RDONLY | O_CLOEXEC);
  if (fd == -1 && errno == ENOENT) {
    errno = 0;
    return;
  }
  if (fd == -1) CannotRecord("cannot read");
  std::vector<uint8_t> buf;
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n == -1 && errno == EINTR) continue;
    if (n == -1) CannotRecordLeaving("cannot read", fd, nullptr);
    if (n == 0) break;
    buf.insert(buf.end(), chunk, chunk + n);
  }
  close(fd);
  std::vector<RecordEntry> entries;
  RecordDamage damage;
  if (!ReadRecordEntries(buf.data(), buf.size(), &entries, &damage)) {
    LOG("error: %s does not begin as a record of bans: not overwriting it (-R names another "
        "file)\n",
        g_path);
    _exit(kExitCannotWork);
  }
  if (damage.runs) {
    LOG("error: record %s: passed over %ld bytes that are no whole entry, in %ld place(s) "
        "from offset %ld%s\n",
        g_path, static_cast<long>(damage.bytes), static_cast<long>(damage.runs),
        static_cast<long>(damage.first),
        damage.at_end ? " (the last entry was cut short, as a crash leaves it)" : "");
  }
  for (const RecordEntry& e : entries) {
    Key k = {};
    k.len = e.addr_len;
    k.prefix = e.prefix_len;
    memcpy(k.bytes, e.bytes, e.addr_len);
    if (e.kind == kRecordBan) {
      g_live[k] = e.end_ms;
      NoteEnd(e.end_ms);
    } else {
      g_live.erase(k);
    }
  }
}

bool TableExists() {
  uint32_t seq = NftTakeSeqs(g_nft, 1);
  g_nft->out.Clear();
  WriteGetTable(&g_nft->out, seq);
  int error;
  if (!NftAsk(g_nft, seq, &error, Complain)) return true;  // unknown: never replay over it
  return error != ENOENT;
}

// The live bans become the set's elements: 0, or ENOENT when a set is
// missing, or -1 when the sets could not be read whole (logged); the live
// bans are left as they were unless it is 0.
int LiveFromSet() {
  for (int attempt = 1;; ++attempt) {
    std::vector<NftElement> els;
    int error = 0;
    for (const char* set : {kNftSet4, kNftSet6, kNftNets4, kNftNets6}) {
      uint32_t seq = NftTakeSeqs(g_nft, 1);
      g_nft->out.Clear();
      WriteDumpElements(&g_nft->out, seq, set);
      // A network set gives each network as two elements.
      std::vector<NftElement> raw;
      error = NftDumpElements(g_nft, seq, kDumpWaitMs, &raw, Complain);
      bool nets = set == kNftNets4 || set == kNftNets6;
      for (const NftElement& e : NftNetworks(raw, nets)) els.push_back(e);
      if (error) break;
    }
    if (error == kNftDumpInterrupted && attempt < kDumpTries) continue;
    if (error == ENOENT) return ENOENT;
    if (error) {
      LOG("error: reading the set for the record failed: %s\n",
          error == kNftDumpInterrupted ? "it changed during every reading"
          : error == -1                ? strerror(errno)
                                       : strerror(error));
      errno = 0;
      return -1;
    }
    uint64_t now = NowMs();
    g_live.clear();
    g_first_end = UINT64_MAX;
    for (const NftElement& e : els) {
      uint64_t end = e.timeout_ms ? now + e.expires_ms : 0;
      g_live[KeyOf(e.addr)] = end;
      NoteEnd(end);
    }
    return 0;
  }
}

// Adds ADDRS[0..N) (one length) with their TIMEOUTS; the number the kernel
// refused, with a line, and those are no longer live.
size_t PutBackBatch(const NftAddr* addrs, const uint64_t* timeouts, size_t n) {
  uint32_t seq = NftTakeSeqs(g_nft, kSeqsPerBatch);
  g_nft->out.Clear();
  WriteAddElementList(&g_nft->out, seq, addrs, timeouts, n);
  int error;
  if (!NftExchange(g_nft, seq, 1, &error, Complain)) error = errno;
  if (error == 0) return 0;
  LOG("error: putting back %ld bans failed: %s\n", static_cast<long>(n),
      error == kNftNoAnswer ? "no answer from the kernel" : strerror(error));
  for (size_t i = 0; i < n; ++i) g_live.erase(KeyOf(addrs[i]));
  errno = 0;
  return n;
}

// Every live ban into the set, in large batches: its time left, or none.
void PutBack(const char* why) {
  uint64_t now = NowMs();
  // Addresses and networks of each family: each group goes to its set.
  std::vector<NftAddr> addrs[4];
  std::vector<uint64_t> timeouts[4];
  size_t expired = 0;
  for (auto it = g_live.begin(); it != g_live.end();) {
    if (!Live(it->second, now)) {
      it = g_live.erase(it);
      ++expired;
      continue;
    }
    NftAddr a;
    a.len = it->first.len;
    memcpy(a.bytes, it->first.bytes, 16);
    a.prefix_len = it->first.prefix;
    int which = (a.len == 16) + 2 * (NftPrefixLen(a) < a.len * 8u);
    addrs[which].push_back(a);
    timeouts[which].push_back(it->second ? it->second - now : 0);
    ++it;
  }
  size_t refused = 0, total = 0;
  for (const auto& group : addrs) total += group.size();
  for (int which = 0; which < 4; ++which) {
    for (size_t at = 0; at < addrs[which].size(); at += kPutBackBatch) {
      size_t n = addrs[which].size() - at;
      if (n > kPutBackBatch) n = kPutBackBatch;
      refused += PutBackBatch(&addrs[which][at], &timeouts[which][at], n);
    }
  }
  if (total == 0 && expired == 0) return;
  LOG("put back %ld bans from %s (%s; %ld had run out)\n", static_cast<long>(total - refused),
      g_path, why, static_cast<long>(expired));
}

void DropExpired() {
  uint64_t now = NowMs();
  if (now < g_first_end) return;
  g_first_end = UINT64_MAX;
  for (auto it = g_live.begin(); it != g_live.end();) {
    if (Live(it->second, now)) {
      NoteEnd(it->second);
      ++it;
    } else {
      it = g_live.erase(it);
    }
  }
}

void Watch(int fd) {
  if (g_epoll == -1 || fd == -1) return;
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &ev);
}

void Sync() {
  if (fdatasync(g_fd) != 0) {
    LOG("error: flushing the record of bans %s to disk failed: %s\n", g_path, strerror(errno));
    errno = 0;
  }
  g_dirty = false;
  g_last_sync_ms = MonoMs();
}

void ArmTimer() {
  if (g_timer_armed || g_timer == -1) return;
  uint64_t due = g_last_sync_ms + kSyncWindowMs, now = MonoMs();
  uint64_t wait = due > now ? due - now : 1;
  struct itimerspec its = {};
  its.it_value.tv_sec = static_cast<time_t>(wait / 1000);
  its.it_value.tv_nsec = static_cast<long>(wait % 1000) * 1000000;
  if (timerfd_settime(g_timer, 0, &its, nullptr) == 0) g_timer_armed = true;
}

void Append(const RecordEntry& e) {
  size_t at = g_pending.size();
  g_pending.resize(at + kRecordEntrySize);
  EncodeEntry(e, g_pending.data() + at);
  ++g_pending_entries;
}

void StopChild() {
  if (g_child == -1) return;
  kill(g_child, SIGKILL);
  while (waitpid(g_child, nullptr, 0) == -1 && errno == EINTR) {
  }
  if (g_child_fd != -1) close(g_child_fd);
  unlink(TempPath().c_str());
  g_child = -1;
  g_child_fd = -1;
  errno = 0;
}

// The file written afresh by a child: the loop goes on meanwhile, keeping
// what it appends for the new file too.
void StartCompaction() {
  uint64_t now = NowMs();
  DropExpired();
  size_t count = g_live.size();
  pid_t pid = fork();
  if (pid == -1) {
    LOG("error: compacting the record of bans: fork failed: %s\n", strerror(errno));
    errno = 0;
    g_next_check = g_file_entries * 2;
    return;
  }
  if (pid == 0) {
    int fd = open(TempPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    size_t n;
    bool ok = fd != -1 && WriteSnapshot(fd, now, &n) && fdatasync(fd) == 0;
    _exit(ok ? 0 : 1);
  }
  g_child = pid;
  g_child_entries = count;
  g_since_fork.clear();
  g_since_fork_entries = 0;
  // Without a pidfd its SIGCHLD wakes the loop, which looks at it then.
  if (!g_wake_by_signals) g_child_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  Watch(g_child_fd);
  errno = 0;
}

// The child's file, once it is whole, gets what was appended since and
// takes the record's place.
void CheckChild() {
  if (g_child == -1) return;
  int status = 0;
  pid_t r = waitpid(g_child, &status, WNOHANG);
  if (r == 0) return;
  std::string tmp = TempPath();
  bool ok;
  if (r == g_child) {
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    // Reaped by someone else (SIGCHLD ignored): the file's size tells.
    struct stat st;
    ok = stat(tmp.c_str(), &st) == 0 &&
         static_cast<size_t>(st.st_size) == kRecordHeaderSize + g_child_entries * kRecordEntrySize;
  }
  if (g_child_fd != -1) {
    epoll_ctl(g_epoll, EPOLL_CTL_DEL, g_child_fd, nullptr);
    close(g_child_fd);
  }
  g_child = -1;
  g_child_fd = -1;
  int fd = ok ? open(tmp.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
  ok = fd != -1 && WriteAll(fd, g_since_fork.data(), g_since_fork.size()) && fdatasync(fd) == 0 &&
       StillOurs() && rename(tmp.c_str(), g_path) == 0;
  if (!ok) {
    LOG("error: compacting the record of bans %s failed%s%s\n", g_path, errno ? ": " : "",
        errno ? strerror(errno) : "");
    if (fd != -1) close(fd);
    unlink(tmp.c_str());
    g_next_check = g_file_entries * 2;
  } else {
    SyncDir();
    close(g_fd);
    g_fd = fd;
    g_file_entries = g_child_entries + g_since_fork_entries;
    g_next_check = g_file_entries + kCheckEvery;
    g_dirty = false;
    g_last_sync_ms = MonoMs();
  }
  std::vector<uint8_t>().swap(g_since_fork);
  g_since_fork_entries = 0;
  errno = 0;
}

void MaybeCompact() {
  if (g_child != -1 || g_file_entries < g_next_check) return;
  DropExpired();
  // A look costs a walk over the live bans when some ran out: at most one
  // per half as many entries appended, so that it costs each little.
  g_next_check = g_file_entries + std::max(kCheckEvery, g_live.size() / 2);
  if (g_file_entries > kCompactFactor * g_live.size()) StartCompaction();
}

}  // namespace

void RecordBeforeSetUp(NftSocket* nft) {
  g_path = g_recordname;
  g_nft = nft;
  if (!g_path) return;
  g_tmp = std::string(g_path) + "." + std::to_string(getpid()) + ".new";
  SavedErrno saved;
  g_had_table = TableExists();
}

void RecordSetUp() {
  if (!g_path) return;
  SavedErrno saved;
  MakeDir();
  g_wake_by_signals = HostIsBsd(CurrentHost());
  if (g_wake_by_signals) {
    if (!SetUpRecordWake()) CannotRecord("no SIGCHLD handler for");
  } else {
    g_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (g_epoll == -1) CannotRecord("no epoll for");
    g_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (g_timer == -1) CannotRecord("no timer for");
    Watch(g_timer);
  }
  if (!g_had_table) {
    LoadFile();
    PutBack("the table was missing");
  } else if (LiveFromSet() != 0) {
    LoadFile();
  }
  ReplaceFile();
}

void RecordPutBack() {
  if (!g_path) return;
  SavedErrno saved;
  PutBack("the table was made again");
}

bool RecordResync() {
  if (!g_path) return true;
  SavedErrno saved;
  int rc = LiveFromSet();
  if (rc == ENOENT) return false;
  if (rc != 0) return true;
  StopChild();
  g_pending.clear();
  g_pending_entries = 0;
  ReplaceFile();
  return true;
}

void RecordBan(const NftAddr& addr, uint64_t lifetime_ms) {
  if (!g_path) return;
  Key k = KeyOf(addr);
  uint64_t end = lifetime_ms ? NowMs() + lifetime_ms : 0;
  g_live[k] = end;
  NoteEnd(end);
  RecordEntry e = {kRecordBan, k.len, k.prefix, {}, end};
  memcpy(e.bytes, k.bytes, 16);
  Append(e);
}

void RecordUnban(const NftAddr& addr) {
  if (!g_path) return;
  Key k = KeyOf(addr);
  if (g_live.erase(k) == 0) return;  // the file holds no live ban of it
  RecordEntry e = {kRecordUnban, k.len, k.prefix, {}, 0};
  memcpy(e.bytes, k.bytes, 16);
  Append(e);
}

void RecordCommit() {
  if (!g_path) return;
  SavedErrno saved;
  CheckChild();
  if (g_pending.empty()) return;
  if (WriteAll(g_fd, g_pending.data(), g_pending.size())) {
    g_write_failed = false;
  } else if (!g_write_failed) {
    g_write_failed = true;
    LOG("error: writing the record of bans %s failed: %s\n", g_path, strerror(errno));
  }
  g_file_entries += g_pending_entries;
  if (g_child != -1) {
    g_since_fork.insert(g_since_fork.end(), g_pending.begin(), g_pending.end());
    g_since_fork_entries += g_pending_entries;
  }
  // A flush of a large set lifts many bans at once: their room goes back.
  if (g_pending.capacity() > kBigBuffer) {
    std::vector<uint8_t>().swap(g_pending);
  } else {
    g_pending.clear();
  }
  g_pending_entries = 0;
  g_dirty = true;
  // Without a timer to end the window, the window is none.
  if (g_wake_by_signals || MonoMs() - g_last_sync_ms >= kSyncWindowMs) {
    Sync();
  } else {
    ArmTimer();
  }
  MaybeCompact();
}

int RecordPollFd(int fd) {
  if (g_epoll == -1) return fd;
  static bool added;
  if (!added) {
    added = true;
    Watch(fd);
  }
  return g_epoll;
}

bool RecordPending() {
  return g_wake_by_signals && RecordWoken();
}

void RecordCollect() {
  if (!g_path) return;
  SavedErrno saved;
  uint64_t expirations;
  if (g_wake_by_signals) {
    TakeRecordWake();
  } else if (read(g_timer, &expirations, sizeof(expirations)) > 0) {
    g_timer_armed = false;
  }
  RecordCommit();
  if (g_dirty && MonoMs() - g_last_sync_ms >= kSyncWindowMs) Sync();
  if (g_dirty) ArmTimer();
  CheckChild();
}

void RecordFinish() {
  if (!g_path) return;
  SavedErrno saved;
  RecordCommit();
  if (g_dirty) Sync();
  StopChild();
}
