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

// With err set, standard error goes to out_path + ".err" and into *err.
inline int CaptureCmd(int (*cmd)(int, char**), std::vector<std::string> args,
                      const std::string& out_path, std::string* out, std::string* err = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);
  int saved = dup(1), saved_err = err ? dup(2) : -1;
  int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  close(fd);
  if (err) {
    fd = open((out_path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  int rc = cmd(static_cast<int>(args.size()), argv.data());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  if (err) {
    fflush(stderr);
    dup2(saved_err, 2);
    close(saved_err);
    *err = SlurpFile(out_path + ".err");
  }
  *out = SlurpFile(out_path);
  return rc;
}

#endif
