// Runs a zavtool command function in the test's own process with its
// standard output sent to a file, and returns that output.
#ifndef DROPMOAT_TESTS_IMAGE_CMD_CAPTURE_H_
#define DROPMOAT_TESTS_IMAGE_CMD_CAPTURE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string SlurpFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

inline int CaptureCmd(int (*cmd)(int, char**), std::vector<std::string> args,
                      const std::string& out_path, std::string* out) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fflush(stdout);
  int saved = dup(1);
  int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  int rc = cmd(static_cast<int>(args.size()), argv.data());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  *out = SlurpFile(out_path);
  return rc;
}

#endif
