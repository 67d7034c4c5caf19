// The hosted build of the loader: its logic linked against a fake system
// call layer instead of the kernel, so tests (and the fuzz target) can play
// any host. RawSyscall decodes the number with the numbering of g_fake.os,
// records the call and answers from the fake's files and scripted results.
// SysExit throws FakeExit and EnterProgram throws FakeEnter, so a loader
// run ends back in the caller instead of ending the process.
#pragma once

#include <stdint.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "loader/elf.h"

enum class FakeSys { kExit, kWrite, kOpen, kClose, kAccess, kMprotect, kPread, kMmap,
                     kMsyscall, kUnknown };

struct FakeCall {
  FakeSys kind;
  long nr;
  long a[7];
  std::string text;  // the path of open and access, the bytes of write
};

struct FakeExit {
  int status;
};

// What the program would have seen at its first instruction, copied out of
// the argument block before the stack holding it is unwound.
struct FakeEnter {
  long di;
  uintptr_t entry;
  const char* dx;    // rdx: null, or the path (its frame may be gone: test for null only)
  std::string path;  // its text, "" for null
  long os;
  long* sp;
  long argc;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
  std::vector<std::pair<long, long>> auxv;
  std::vector<ElfPhdr> phdrs;  // the table AT_PHDR and AT_PHNUM name
};

struct FakeHost {
  int os = 1;  // whose numbers RawSyscall decodes
  std::vector<FakeCall> calls;
  std::string out, err;                        // written to fd 1 and 2
  std::map<std::string, std::string> files;    // what open finds
  std::set<std::string> executables;           // what access(X_OK) accepts
  std::map<FakeSys, std::deque<long>> results; // taken before the default answer
  std::map<long, long> pread_at;               // a read at this offset fails so
  bool map_ok = false;  // mmap succeeds: fixed ones at their address,
  uintptr_t reservation_base = 0;  // others at this base
  uintptr_t loader_end = 0x7f002400;
  std::vector<std::string> open_files;  // contents, by fd - 3
};

extern FakeHost g_fake;

// Clears every record and setting, with calls decoded for host os.
void ResetFake(int os);

std::vector<FakeSys> CallKinds();

// A kernel argument block with its strings.
struct FakeBlock {
  std::deque<std::string> strings;
  std::vector<long> words;
};

FakeBlock MakeBlock(const std::vector<std::string>& argv,
                    const std::vector<std::string>& envp,
                    const std::vector<std::pair<long, long>>& auxv);

struct HostedOutcome {
  enum How { kReturned, kExited, kEntered } how = kReturned;
  int status = 0;
  std::string message;  // TryElf's message when it returned
  FakeEnter enter{};
};

// Runs LoaderMain as the entry stub would.
HostedOutcome HostedLoaderMain(long di, long* sp, int dl);

// Runs the magic test and then the header scan, or TryElf for a plain
// file, over file as if LoaderMain had opened it as "/fake/prog" (fd 3)
// and read its head. Returns instead of exiting; without map_ok no memory
// is ever mapped or written. The fuzz target's entry.
HostedOutcome HostedScan(const std::string& file, long pagesz);
