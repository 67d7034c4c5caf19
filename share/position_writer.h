// The position file written by a thread of its own. Replacing the file
// flushes it and its directory to disk, which takes milliseconds on a busy
// disk; done in the loop, every ban that arrived meanwhile would wait for
// it. The loop hands over the latest position and goes on; the thread
// writes the newest one it was given, never one the loop has not handed
// over, so the file never runs ahead of what the loop knows the daemon has
// recorded (share/reading.h).
#ifndef DROPMOAT_SHARE_POSITION_WRITER_H_
#define DROPMOAT_SHARE_POSITION_WRITER_H_

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class PositionWriter {
 public:
  // WRITTEN is what the file holds already.
  PositionWriter(const std::string& path, const std::string& written);
  ~PositionWriter();
  // Starts the thread, with every signal blocked in it: they are the loop's.
  void Start();
  // ID is the position to write next; returns at once.
  void Offer(const std::string& id);
  // What was offered last (what the file holds at the start).
  std::string Offered();
  // The errno of the last write, 0 when it succeeded or none was tried. A
  // failed write is tried again after a pause, with the newest position.
  int LastError();
  // Writes what was offered last (one try if the last one failed), then
  // ends the thread.
  void Stop();

 private:
  void Work();

  const std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;
  std::string written_;
  int last_error_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

#endif
