// Every command's --help: its usage and the exit statuses on stdout, status
// 0; the same command with bad arguments: status 64 and nothing on stdout.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image/cmd/cmd_build.h"
#include "image/cmd/commands.h"
#include "tests/image/cmd_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Commands run one after another in this process, sharing one output file that CaptureCmd
// truncates before each run, so no text carries over.
TEST(CommandHelp, ListsUsageAndExitStatuses) {
  TempDir tmp("help_test");
  const std::string out_path = tmp / "out";
  const struct {
    const char* name;
    int (*cmd)(int, char**);
    // The first element is argv[0], the command's own name, so {"info"} is a call with no
    // arguments.
    std::vector<std::string> bad_args;
    // Matched as an exact substring, line breaks included, so rewrapping the help text can fail a
    // row.
    const char* also;  // what this command's help must say besides
  } cases[] = {
      {"build", CmdBuild, {"build", "-o"}, "IMAGE must name neither input"},
      {"info", CmdInfo, {"info"}, "every rule"},
      {"ls", CmdLs, {"ls", "a", "b"}, "offset of the local\nheader in the file (hexadecimal)"},
      {"cat", CmdCat, {"cat", "a"}, "NAME (or /zip/NAME)"},
      {"addr", CmdAddr, {"addr", "-q", "a", "1"}, "ADDR is always hexadecimal, with or\nwithout a 0x prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    for (const char* flag : {"-h", "--help"}) {
      EXPECT_EQ(CaptureCmd(c.cmd, {c.name, flag}, out_path, &out), 0);
      // With start position 0, rfind can match only at the very beginning, making this a prefix
      // check.
      EXPECT_EQ(out.rfind(std::string("usage: zavtool ") + c.name + " ", 0), 0u) << out;
      EXPECT_NE(out.find(c.also), std::string::npos) << out;
      EXPECT_NE(out.find(kExitStatuses), std::string::npos) << out;
    }
    EXPECT_EQ(CaptureCmd(c.cmd, c.bad_args, out_path, &out), 64);
    EXPECT_EQ(out, "");
  }
  // The loop compares the help with kExitStatuses itself, so wrong text there would still pass;
  // these lines pin its wording.
  EXPECT_NE(std::string(kExitStatuses).find("  1   failed"), std::string::npos);
  EXPECT_NE(std::string(kExitStatuses).find("  64  usage error"), std::string::npos);
}

}  // namespace
