/*
 * Forks a child that execs a program with exact argument and environment vectors, while the parent
 * collects both output pipes until they reach end of file or a deadline passes. When an exec-stop
 * callback is given, the child asks to be traced, and the parent waits for the stop, runs the
 * callback and detaches before it starts reading. The auxiliary-vector callback built here belongs
 * at that stop, because it finds its way from a stack pointer that still addresses argc.
 */
#include "tests/loader/run/run_zav.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace zavtest {

namespace {

constexpr int kTimeoutMs = 5000;

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// The pointers borrow the strings' storage, so v must stay alive and unchanged while they are in
// use. execve needs the closing null.
std::vector<char*> Pointers(const std::vector<std::string>& v) {
  std::vector<char*> p;
  for (const std::string& s : v) p.push_back(const_cast<char*>(s.c_str()));
  p.push_back(nullptr);
  return p;
}

struct ChildPlan {
  std::string file;
  std::string cwd;
  std::function<bool()> child_setup;
  std::function<void(pid_t)> at_exec_stop;
};

[[noreturn]] void Child(const ChildPlan& plan, int out, int err, char** argv, char** envp) {
  // Its own process group, so that a timeout ends whatever it started too
  // (a tracer's tracee, say).
  setpgid(0, 0);
  // The copies made by dup2 lack close-on-exec, so 1 and 2 survive execve although the pipes were
  // opened with O_CLOEXEC.
  dup2(out, 1);
  dup2(err, 2);
  int devnull = open("/dev/null", O_RDONLY);
  if (devnull >= 0) dup2(devnull, 0);
  // Descriptors the test runner left open would change the numbers the
  // loader gets.
  close_range(3, ~0u, 0);
  if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0) _exit(kSetupFailed);
  if (plan.child_setup && !plan.child_setup()) _exit(kSetupFailed);
  // Once traced, a successful execve stops the child with SIGTRAP, which is the stop RunProgram
  // waits for.
  if (plan.at_exec_stop && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kSetupFailed);
  execve(plan.file.c_str(), argv, envp);
  _exit(kSetupFailed);
}

}  // namespace

RunResult RunProgram(const std::string& file, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& cwd,
                     const std::function<bool()>& child_setup,
                     const std::function<void(pid_t)>& at_exec_stop) {
  const ChildPlan plan{file, cwd, child_setup, at_exec_stop};
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) Child(plan, out[1], err[1], argv.data(), envp.data());
  setpgid(pid, pid);  // either side may come first
  // While the parent held a write end, its reads would never see end of file.
  close(out[1]);
  close(err[1]);

  RunResult r;
  int st = 0;
  bool reaped = false;
  if (plan.at_exec_stop && waitpid(pid, &st, 0) == pid) {
    if (WIFSTOPPED(st)) {
      plan.at_exec_stop(pid);
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    } else {
      // The child ended before any stop, for instance when setup failed; st already holds its
      // status, so the final waitpid must be skipped.
      reaped = true;
    }
  }
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  long deadline = NowMs() + kTimeoutMs;
  while (open_fds > 0) {
    long left = deadline - NowMs();
    if (left <= 0) {
      r.timed_out = true;
      kill(-pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      // poll ignores negative descriptors, so a finished pipe stays in the array as -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  while (!reaped && waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
  return r;
}

std::function<void(pid_t)> SetAuxvAtExec(uint64_t type, uint64_t value) {
  return [type, value](pid_t pid) {
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return;
    auto peek = [pid](uint64_t at) {
      return static_cast<uint64_t>(
          ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(at), nullptr));
    };
    // Skips argc, the argument pointers and their null: with argc 2 that is 8 * (2 + 2) = 32
    // bytes.
    uint64_t at = regs.rsp + 8 * (peek(regs.rsp) + 2);  // first environment word
    // A failed peek yields -1, not 0, so the bound is what ends the walk then.
    for (int i = 0; i < 100000 && peek(at) != 0; ++i) at += 8;
    at += 8;
    for (int i = 0; i < 1000 && peek(at) != 0; ++i, at += 16) {
      if (peek(at) == type) {
        ptrace(PTRACE_POKEDATA, pid, reinterpret_cast<void*>(at + 8),
               reinterpret_cast<void*>(value));
      }
    }
  };
}

const char* ZavPath() { return ZAV_BIN; }

}  // namespace zavtest
