#include "loader/hosted_syscall.h"

#include <string.h>

#include <functional>

#include "loader/loader_main.h"
#include "loader/scan.h"
#include "loader/sys.h"
#include "loader/tryelf.h"

FakeHost g_fake;

namespace {

struct Numbering {
  FakeSys kind;
  long linux_nr, freebsd, openbsd, netbsd, macos;
};

const Numbering kNumbering[] = {
    {FakeSys::kExit, 60, 1, 1, 1, 0x2000001},
    {FakeSys::kWrite, 1, 4, 4, 4, 0x2000004},
    {FakeSys::kOpen, 2, 5, 5, 5, 0x2000005},
    {FakeSys::kClose, 3, 6, 6, 6, 0x2000006},
    {FakeSys::kAccess, 21, 33, 33, 33, 0x2000021},
    {FakeSys::kMprotect, 10, 74, 74, 74, 0x200004a},
    {FakeSys::kPread, 17, 475, 169, 173, 0x2000099},
    {FakeSys::kMmap, 9, 477, 49, 197, 0x20000c5},
    {FakeSys::kMsyscall, -1, -1, 37, -1, -1},
};

FakeSys Decode(long nr) {
  for (const Numbering& n : kNumbering) {
    long want = g_fake.os == 1    ? n.linux_nr
                : g_fake.os == 32 ? n.freebsd
                : g_fake.os == 16 ? n.openbsd
                : g_fake.os == 64 ? n.netbsd
                                  : n.macos;
    if (want == nr) return n.kind;
  }
  return FakeSys::kUnknown;
}

long Answer(FakeCall& c) {
  switch (c.kind) {
    case FakeSys::kExit:
      throw FakeExit{(int)c.a[0]};
    case FakeSys::kWrite: {
      c.text.assign((const char*)c.a[1], (size_t)c.a[2]);
      if (c.a[0] == 1) g_fake.out += c.text;
      if (c.a[0] == 2) g_fake.err += c.text;
      return c.a[2];
    }
    case FakeSys::kOpen: {
      c.text = (const char*)c.a[0];
      auto it = g_fake.files.find(c.text);
      if (it == g_fake.files.end()) return -2;
      g_fake.open_files.push_back(it->second);
      return (long)g_fake.open_files.size() + 2;
    }
    case FakeSys::kAccess:
      c.text = (const char*)c.a[0];
      return g_fake.executables.count(c.text) ? 0 : -2;
    case FakeSys::kPread: {
      size_t fd = (size_t)c.a[0];
      if (fd < 3 || fd - 3 >= g_fake.open_files.size()) return -9;
      const std::string& f = g_fake.open_files[fd - 3];
      long off = c.a[3];
      if (off < 0) return -22;
      if (g_fake.pread_at.count(off)) return g_fake.pread_at[off];
      if ((size_t)off >= f.size()) return 0;
      size_t n = f.size() - (size_t)off;
      if (n > (size_t)c.a[2]) n = (size_t)c.a[2];
      memcpy((void*)c.a[1], f.data() + off, n);
      return (long)n;
    }
    case FakeSys::kMmap:
      if (!g_fake.map_ok) return -12;
      return (c.a[3] & 0x10) ? c.a[0] : (long)g_fake.reservation_base;
    case FakeSys::kClose:
    case FakeSys::kMprotect:
    case FakeSys::kMsyscall:
      return 0;
    case FakeSys::kUnknown:
      break;
  }
  return -78;  // ENOSYS on the BSDs; any negative value will do
}

}  // namespace

extern "C" long RawSyscall(long a1, long a2, long a3, long a4, long a5, long a6, long a7,
                           long number) {
  FakeCall c{Decode(number), number, {a1, a2, a3, a4, a5, a6, a7}, {}};
  g_fake.calls.push_back(c);
  auto scripted = g_fake.results.find(c.kind);
  if (scripted != g_fake.results.end() && !scripted->second.empty()) {
    long r = scripted->second.front();
    scripted->second.pop_front();
    if (c.kind == FakeSys::kExit) throw FakeExit{(int)a1};
    return r;
  }
  long r = Answer(c);
  g_fake.calls.back().text = c.text;
  return r;
}

extern "C" void EnterProgram(long di, uintptr_t entry, const char* handoff, long os,
                             long* sp) {
  FakeEnter e{di, entry, handoff, handoff ? handoff : "", os, sp, sp[0], {}, {}, {}, {}};
  long* w = sp + 1;
  for (long i = 0; i < e.argc; ++i) e.argv.push_back((const char*)*w++);
  ++w;  // argv's null word
  for (; *w; ++w) e.envp.push_back((const char*)*w);
  ++w;
  long phdr = 0, phnum = 0;
  for (; w[0]; w += 2) {
    e.auxv.emplace_back(w[0], w[1]);
    if (w[0] == kAtPhdr) phdr = w[1];
    if (w[0] == kAtPhnum) phnum = w[1];
  }
  if (phdr) {
    const ElfPhdr* p = (const ElfPhdr*)phdr;
    e.phdrs.assign(p, p + phnum);
  }
  throw e;
}

uintptr_t LoaderEnd() { return g_fake.loader_end; }

void ResetFake(int os) {
  g_fake = FakeHost();
  g_fake.os = os;
}

std::vector<FakeSys> CallKinds() {
  std::vector<FakeSys> kinds;
  for (const FakeCall& c : g_fake.calls) kinds.push_back(c.kind);
  return kinds;
}

FakeBlock MakeBlock(const std::vector<std::string>& argv,
                    const std::vector<std::string>& envp,
                    const std::vector<std::pair<long, long>>& auxv) {
  FakeBlock b;
  b.words.push_back((long)argv.size());
  for (const std::string& s : argv) b.words.push_back((long)b.strings.emplace_back(s).c_str());
  b.words.push_back(0);
  for (const std::string& s : envp) b.words.push_back((long)b.strings.emplace_back(s).c_str());
  b.words.push_back(0);
  for (auto [type, value] : auxv) {
    b.words.push_back(type);
    b.words.push_back(value);
  }
  b.words.push_back(0);
  b.words.push_back(0);
  return b;
}

namespace {

// Runs loader code until it returns a message, exits or enters a program.
HostedOutcome Run(const std::function<const char*()>& code) {
  HostedOutcome o;
  try {
    o.message = code();
  } catch (const FakeExit& e) {
    o.how = HostedOutcome::kExited;
    o.status = e.status;
  } catch (const FakeEnter& e) {
    o.how = HostedOutcome::kEntered;
    o.enter = e;
  }
  return o;
}

}  // namespace

HostedOutcome HostedLoaderMain(long di, long* sp, int dl) {
  return Run([&]() -> const char* { LoaderMain(di, sp, dl); });
}

HostedOutcome HostedScan(const std::string& file, long pagesz) {
  g_fake.open_files.assign(1, file);
  FakeBlock b = MakeBlock({"prog"}, {},
                          {{kAtPhdr, 0}, {kAtPhent, 0}, {kAtPhnum, 0}, {kAtPagesz, pagesz}});
  long* auxv = b.words.data() + 4;
  ZavLoader zl;
  ElfEhdrBuf eb;
  size_t n = file.size() < sizeof(eb) ? file.size() : sizeof(eb);
  memcpy(eb.buf, file.data(), n);
  if (n < sizeof(ElfEhdr)) {
    HostedOutcome o;
    o.message = "too small";
    return o;
  }
  return Run([&] {
    if (IsZavImage(eb.buf)) {
      return ScanImage(&zl.phdr, &eb, n, "/fake/prog", 3, b.words.data(), auxv, pagesz,
                       g_fake.os);
    }
    return TryElf(&zl.phdr, &eb, n, "/fake/prog", 3, b.words.data(), auxv, pagesz, g_fake.os);
  });
}
