// The built loader's jump into a program, seen from the program's first
// instruction (handoff_regs.S checks the registers and the stack).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// The marked program gets its path in rdx, the plain one 0.
TEST(EnterProgram, RegistersAndStackAtTheFirstInstruction) {
  for (const char* bin : {HANDOFF_BIN, HANDOFF_PLAIN_BIN}) {
    SCOPED_TRACE(bin);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      char zav[] = ZAV_BIN;
      char* argv[] = {zav, const_cast<char*>(bin), nullptr};
      char env[] = "A=1";
      char* envp[] = {env, nullptr};
      execve(zav, argv, envp);
      _exit(99);
    }
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    ASSERT_TRUE(WIFEXITED(ws)) << "signal " << WTERMSIG(ws);
    EXPECT_EQ(WEXITSTATUS(ws), 0) << "bits of the broken rules, see handoff_regs.S";
  }
}

}  // namespace
