/*
 * Writes the newest offered position to disk from a background thread. Offers overwrite one
 * pending value under the mutex and wake the thread, which writes until pending and written agree,
 * so positions offered during a slow write collapse into the last one.
 */
#include "share/position_writer.h"

#include <signal.h>

#include <cerrno>
#include <chrono>

#include "share/position_file.h"

namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(100);

}  // namespace

PositionWriter::PositionWriter(const std::string& path, const std::string& written)
    : path_(path), pending_(written), written_(written) {}

PositionWriter::~PositionWriter() {
  Stop();
}

void PositionWriter::Start() {
  // A new thread inherits the mask of its creator, so signals are blocked before it starts and the
  // caller's mask is restored after.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  thread_ = std::thread(&PositionWriter::Work, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void PositionWriter::Offer(const std::string& id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending_ = id;
  }
  cv_.notify_one();
}

std::string PositionWriter::Offered() {
  std::lock_guard<std::mutex> lock(mu_);
  return pending_;
}

int PositionWriter::LastError() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_error_;
}

void PositionWriter::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void PositionWriter::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || pending_ != written_; });
    if (pending_ == written_) return;
    std::string id = pending_;
    // The lock is released for the disk write, so Offer never waits for it.
    lock.unlock();
    bool ok = WritePosition(path_, id);
    int err = errno;
    lock.lock();
    last_error_ = ok ? 0 : err;
    if (ok) {
      // The copy, not pending_, which may have changed meanwhile; a difference starts the next
      // write at once.
      written_ = id;
    } else if (stop_) {
      return;
    } else {
      cv_.wait_for(lock, kRetryPause, [this] { return stop_; });
    }
  }
}
