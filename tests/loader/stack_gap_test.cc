// The built loader with a crafted program whose first segment ends right
// below the loader's stack and whose second cannot be mapped: the error
// line must still come out. The kernel keeps a gap below a stack into
// which it won't grow it, so the loader has to own the stack its error
// path uses before it maps anything.
//
// The loader's stack is found by running it with address randomisation
// off: a segment that ends above the loader's stack range is refused with
// its own message, so a search over the segment's end finds the range.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

constexpr uint64_t kPage = 0x1000;

struct Seg {
  uint64_t offset, vaddr;
};

// An x86-64 ET_EXEC whose segments each hold the same 12 bytes of code
// (exit(42)) at file offset 0x1000, read and execute.
std::string Program(const std::vector<Seg>& segs, uint64_t entry) {
  std::string f(0x2000, '\0');
  auto put = [&f](size_t at, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) f[at + i] = (char)(v >> (8 * i));
  };
  memcpy(&f[0], "\177ELF\2\1\1", 7);
  put(16, 2, 2);   // ET_EXEC
  put(18, 62, 2);  // x86-64
  put(20, 1, 4);
  put(24, entry, 8);
  put(32, 64, 8);  // e_phoff
  put(52, 64, 2);
  put(54, 56, 2);
  put(56, segs.size(), 2);
  for (size_t i = 0; i < segs.size(); ++i) {
    size_t p = 64 + 56 * i;
    put(p, 1, 4);      // PT_LOAD
    put(p + 4, 5, 4);  // R+X
    put(p + 8, segs[i].offset, 8);
    put(p + 16, segs[i].vaddr, 8);
    put(p + 24, segs[i].vaddr, 8);
    put(p + 32, 12, 8);
    put(p + 40, 12, 8);
    put(p + 48, kPage, 8);
  }
  const char code[] = "\xbf\x2a\0\0\0\xb8\x3c\0\0\0\x0f\x05";
  memcpy(&f[0x1000], code, 12);
  return f;
}

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

struct StackGapTest : testing::Test {
  void SetUp() override {
    dir_ = tmp_.path();
    path_ = dir_ + "/p";
  }

  void Write(const std::string& bytes) {
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
  }

  // Runs zav PATH with nenv empty variables and the addresses fixed.
  Result Run(int nenv) {
    std::vector<std::string> env;
    for (int i = 0; i < nenv; ++i) env.push_back("V" + std::to_string(i) + "=");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string zav = ZAV_BIN;
    char* argv[] = {zav.data(), path_.data(), nullptr};
    int fds[2];
    Result r;
    if (pipe(fds)) return r;
    pid_t pid = fork();
    if (pid == 0) {
      if (personality(ADDR_NO_RANDOMIZE) == -1) _exit(99);
      dup2(fds[1], 2);
      close(fds[0]);
      execve(argv[0], argv, envp.data());
      _exit(98);
    }
    close(fds[1]);
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) r.err.append(buf, (size_t)n);
    close(fds[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
  }

  bool RefusedForStack(uint64_t end, int nenv) {
    Write(Program({{0x1000, end - kPage}}, end - kPage));
    return Run(nenv).err.find("overlap your ZAV loader's stack") != std::string::npos;
  }

  TempDir tmp_{"zav-stack-gap"};
  std::string dir_, path_;
};

TEST_F(StackGapTest, ErrorLineWithASegmentRightBelowTheStack) {
  // Environments from 20000 variables on: a block larger than the stack
  // the kernel sets up at exec, so the loader's own pages are new; the
  // steps of 256 bytes shift its frames through every part of a page.
  uint64_t lo = 0x7fff00000000, hi = 0x7ffffffff000;  // hi refused, lo not
  for (int nenv = 20000; nenv < 20000 + 512; nenv += 32) {
    SCOPED_TRACE(nenv);
    if (!RefusedForStack(hi, nenv) || RefusedForStack(lo, nenv)) {
      GTEST_SKIP() << "the loader's stack cannot be located (addresses not fixed)";
    }
    for (int step = 0; step < 64 && hi - lo > kPage; ++step) {
      uint64_t mid = (lo + (hi - lo) / 2) & ~(kPage - 1);
      if (mid == lo) mid += kPage;
      (RefusedForStack(mid, nenv) ? hi : lo) = mid;
    }
    uint64_t stack_lo = hi - kPage;  // the lowest refused end, less a page
    // The second segment lies above the last address a process may use,
    // so its mapping fails after the first one lies right below the stack.
    Write(Program({{0x1000, stack_lo - 16 * kPage}, {0x1000, 0x800000001000}},
                  stack_lo - 16 * kPage));
    Result r = Run(nenv);
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, "zav error: " + path_ + ": prog mmap failed w/ errno 12\n");
    // The next, larger block moves the stack down by a page at most.
    lo = stack_lo - 2 * kPage;
    hi = stack_lo + 2 * kPage;
  }
}

}  // namespace
