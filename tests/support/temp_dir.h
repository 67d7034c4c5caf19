// Test helper: a fresh directory under $TMPDIR (or /tmp) for one test,
// removed with all it holds when the object goes, also when the test fails.
#ifndef DROPMOAT_TESTS_SUPPORT_TEMP_DIR_H_
#define DROPMOAT_TESTS_SUPPORT_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class TempDir {
 public:
  // PREFIX names the directory after its test, for whoever finds one left
  // behind by a test that was killed.
  explicit TempDir(const std::string& prefix = "dropmoat-test") {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // A test without its directory cannot go on: the exception fails it.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp " + tmpl + " failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif
