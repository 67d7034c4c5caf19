// The system layer's calls with a fake kernel under them: SysRaw and
// SysRawPair record every call (the host's number and the arguments) and
// answer from a script, so that the tests can play every host's kernel on
// this Linux machine. What a call wrote is done by its scripted answer.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "sys/host.h"

struct FakeCall {
  long number;
  long a[7];
};

// An answer: the raw result (the host's -errno for a failure), and what
// the kernel would have written, done on the call's arguments. second is
// rdx for SysRawPair.
struct FakeAnswer {
  long result = 0;
  long second = 0;
  std::function<void(const FakeCall&)> write;
};

struct FakeKernel {
  std::vector<FakeCall> calls;
  std::deque<FakeAnswer> answers;  // taken in order; 0 when none is left
};

extern FakeKernel g_kernel;

// Clears the fake and makes host the current one (SysSetHost).
void PlayHost(SysHost host);
// Scripts the next answer.
void Answer(long result, std::function<void(const FakeCall&)> write = nullptr,
            long second = 0);
// The one call made since PlayHost, failing the test when there were
// others or none.
FakeCall OnlyCall();

// The five hosts, for tests that go through each.
extern const SysHost kAllHosts[5];
