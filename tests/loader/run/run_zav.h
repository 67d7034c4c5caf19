// Runs a program (usually the built loader) with an exact argument vector and
// environment, and collects its standard output, standard error and status.
#ifndef TESTS_LOADER_RUN_RUN_ZAV_H_
#define TESTS_LOADER_RUN_RUN_ZAV_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zavtest {

struct RunResult {
  int status = -1;  // exit status; -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

inline constexpr int kSetupFailed = 125;

// Runs `file` with exactly `argv` and `env`, in `cwd` (empty: the test's own).
// `child_setup` runs in the child just before execve; when it returns false
// the child exits with status kSetupFailed. With `at_exec_stop` the child is
// traced: it is called in the parent with the child stopped right after
// execve, and the child then goes on untraced.
RunResult RunProgram(const std::string& file, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, const std::string& cwd = "",
                     const std::function<bool()>& child_setup = {},
                     const std::function<void(pid_t)>& at_exec_stop = {});

// For at_exec_stop: sets the value of every auxiliary-vector entry
// of `type` in the stopped process's initial argument block.
std::function<void(pid_t)> SetAuxvAtExec(uint64_t type, uint64_t value);

// The loader under test and the programs built for these tests.
const char* ZavPath();

}  // namespace zavtest

#endif  // TESTS_LOADER_RUN_RUN_ZAV_H_
