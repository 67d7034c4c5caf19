// The tracing flags come off the whole argument vector before main.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "startup/trace.h"

namespace {

// Points a null-terminated argv into its own copy of the strings, lets TakeTraceFlags edit it in
// place, and joins what is left with single spaces, so one string comparison checks both the order
// and the number of arguments.
std::string Take(std::vector<std::string> args, bool* strace, bool* ftrace) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  *strace = *ftrace = false;
  int argc = TakeTraceFlags(static_cast<int>(args.size()), argv.data(), strace, ftrace);
  // The null must move down with the arguments: for d --strace -d the count drops from 3 to 2, so
  // argv[2] has to be null.
  EXPECT_EQ(argv[argc], nullptr);
  std::ostringstream out;
  for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
  return out.str();
}

// Flags count even after a bare -- and may repeat, while four dashes lose two and set nothing.
TEST(TakeTraceFlags, Table) {
  struct Row {
    std::vector<std::string> args;
    std::string want;
    bool strace, ftrace;
  } rows[] = {
      {{"d"}, "d", false, false},
      {{"d", "-d"}, "d -d", false, false},
      {{"d", "--strace", "-d"}, "d -d", true, false},
      {{"d", "--ftrace", "-h"}, "d -h", false, true},
      {{"d", "-d", "--", "--ftrace", "x", "--strace"}, "d -d -- x", true, true},
      {{"d", "foo", "--strace", "--strace"}, "d foo", true, false},
      {{"d", "----strace"}, "d --strace", false, false},
      {{"d", "----ftrace", "--ftrace"}, "d --ftrace", false, true},
      {{"d", "------strace"}, "d ------strace", false, false},  // only two more dashes
      {{"d", "--straces", "-strace", "--STRACE"}, "d --straces -strace --STRACE", false, false},
      {{"--strace"}, "--strace", false, false},  // argv[0] is never a flag
  };
  for (const Row& row : rows) {
    std::string joined;
    for (auto& a : row.args) joined += a + " ";
    SCOPED_TRACE(joined);
    // Left unset here because Take clears both before the call.
    bool s, f;
    EXPECT_EQ(Take(row.args, &s, &f), row.want);
    EXPECT_EQ(s, row.strace);
    EXPECT_EQ(f, row.ftrace);
  }
}

}  // namespace
