/*
 * Takes the place of the two raw system call entry points: each call is logged in g_kernel and
 * answered by the next scripted FakeAnswer. A test runs PlayHost first, since it empties both the
 * log and the queue, then Answer, then the call it checks. A call beyond the script gets zeros and
 * writes nothing.
 */
#include "tests/sys/fake_raw.h"

#include <gtest/gtest.h>

#include "sys/init.h"
#include "sys/raw.h"

FakeKernel g_kernel;

const SysHost kAllHosts[5] = {SysHost::kLinux, SysHost::kFreebsd, SysHost::kNetbsd,
                              SysHost::kOpenbsd, SysHost::kMacos};

namespace {

FakeAnswer Next() {
  if (g_kernel.answers.empty()) return FakeAnswer();
  FakeAnswer a = g_kernel.answers.front();
  g_kernel.answers.pop_front();
  return a;
}

}  // namespace

extern "C" long SysRaw(long a1, long a2, long a3, long a4, long a5, long a6, long a7,
                       long number) {
  FakeCall c = {number, {a1, a2, a3, a4, a5, a6, a7}};
  g_kernel.calls.push_back(c);
  FakeAnswer a = Next();
  // The log entry is made before this runs, and the caller sees its buffers filled once the result
  // comes back.
  if (a.write) a.write(c);
  return a.result;
}

extern "C" long SysRawPair(long a1, long a2, long a3, long number, long* second) {
  FakeCall c = {number, {a1, a2, a3, 0, 0, 0, 0}};
  g_kernel.calls.push_back(c);
  FakeAnswer a = Next();
  if (a.write) a.write(c);
  *second = a.second;
  return a.result;
}

// Addresses the tests compare with; never run.
extern "C" void SysLinuxRestorer() {}
extern "C" void SysNetbsdSigtramp() {}
extern "C" void SysMacosSigtramp() {}

void PlayHost(SysHost host) {
  g_kernel = FakeKernel();
  SysSetHost(host);
}

void Answer(long result, std::function<void(const FakeCall&)> write, long second) {
  FakeAnswer a;
  a.result = result;
  a.second = second;
  a.write = std::move(write);
  g_kernel.answers.push_back(a);
}

FakeCall OnlyCall() {
  EXPECT_EQ(g_kernel.calls.size(), 1u);
  if (g_kernel.calls.empty()) return FakeCall{-1, {}};
  return g_kernel.calls.back();
}
