// Which programs get their path in rdx: a plain ELF file only when a
// PT_NOTE range within the head the loader read holds a note named "ZAV",
// a program from an image's header statement always; any other program is
// entered with rdx = 0, as the kernel enters it. On every host.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/loader/hosted_syscall.h"
#include "loader/sys.h"
#include "loader/tryelf.h"
#include "tests/loader/hosted_fixture.h"

namespace {

const int kHosts[] = {kHostLinux, kHostFreebsd, kHostOpenbsd, kHostNetbsd, kHostMacos};

std::string Note(const std::string& name, uint32_t namesz, const std::string& desc,
                 uint32_t align) {
  uint32_t words[3] = {namesz, (uint32_t)desc.size(), 1};
  std::string n((const char*)words, 12);
  n += name;
  n.resize((n.size() + align - 1) / align * align, '\0');
  n += desc;
  n.resize((n.size() + align - 1) / align * align, '\0');
  return n;
}

std::string Zav() { return Note(std::string("ZAV\0", 4), 4, std::string(4, '\1'), 4); }

// A program of one code segment in the arena whose table ends with a
// PT_NOTE for the notes at offset at (p_align align), file size size.
std::string WithNotes(uintptr_t base, const std::string& notes, uint64_t at, uint64_t align,
                      size_t size = 4096, uint64_t filesz = 0) {
  ElfPhdr note{kPtNote, kPfR, at, base + at, base + at, filesz ? filesz : notes.size(),
               notes.size(), align};
  std::string f = ElfFile(kEtExec, base + 0x10,
                          {Load(kPfR | kPfX, 0, base, 0x100, 0x100), note}, size);
  if (f.size() < at + notes.size()) f.resize(at + notes.size(), '\0');
  f.replace(at, notes.size(), notes);
  return f;
}

struct Case {
  const char* name;
  std::function<std::string(uintptr_t)> file;
  bool handed;  // rdx holds the path
};

TEST(HandOff, PathOnlyForAProgramMarkedAsOurs) {
  const std::string gnu8 = Note(std::string("GNU\0", 4), 4, std::string(12, 'g'), 8);
  const Case cases[] = {
      {"no notes",
       [](uintptr_t b) {
         return ElfFile(kEtExec, b + 0x10, {Load(kPfR | kPfX, 0, b, 0x100, 0x100)});
       },
       false},
      {"the mark", [](uintptr_t b) { return WithNotes(b, Zav(), 0x800, 4); }, true},
      {"the mark behind a 5-byte name",
       [](uintptr_t b) { return WithNotes(b, Note("Linux", 6, "abc", 4) + Zav(), 0x800, 4); },
       true},
      // In an 8-byte aligned range a 12-byte descriptor takes 16; read with
      // 4-byte padding the walk would land inside the next note.
      {"the mark behind a property note, 8-byte range",
       [&](uintptr_t b) {
         return WithNotes(b, gnu8 + Note(std::string("ZAV\0", 4), 4, "1234", 8), 0x800, 8);
       },
       true},
      {"other notes only",
       [&](uintptr_t b) { return WithNotes(b, Note("GNU", 4, "abcd", 4), 0x800, 4); }, false},
      {"a longer name", [](uintptr_t b) { return WithNotes(b, Note("ZAVX", 5, "", 4), 0x800, 4); },
       false},
      {"a shorter name", [](uintptr_t b) { return WithNotes(b, Note("ZA", 3, "", 4), 0x800, 4); },
       false},
      {"lower case", [](uintptr_t b) { return WithNotes(b, Note("zav", 4, "", 4), 0x800, 4); },
       false},
      {"the mark in a non-note header",
       [](uintptr_t b) {
         std::string f = WithNotes(b, Zav(), 0x800, 4);
         f[64 + 56] = 7;  // the second header becomes PT_TLS
         return f;
       },
       false},
      {"the mark behind a note whose size runs past the range",
       [](uintptr_t b) {
         std::string bad = Note("GNU", 4, "", 4);
         uint32_t huge = 0xffffffff;
         memcpy(&bad[4], &huge, 4);
         return WithNotes(b, bad + Zav(), 0x800, 4);
       },
       false},
      {"range cut short of the mark's name",
       [](uintptr_t b) { return WithNotes(b, Zav(), 0x800, 4, 4096, 15); }, false},
      {"range past the head read",
       [](uintptr_t b) { return WithNotes(b, Zav(), sizeof(ElfEhdrBuf) - 12, 4, 12288); },
       false},
      {"range right at the head's end",
       [](uintptr_t b) { return WithNotes(b, Zav(), sizeof(ElfEhdrBuf) - 20, 4, 12288); },
       true},
      {"range beyond the file",
       [](uintptr_t b) { return WithNotes(b, Zav(), 0x800, 4, 4096, 1ull << 40); }, false},
      {"range offset beyond the file",
       [](uintptr_t b) {
         std::string f = WithNotes(b, Zav(), 0x800, 4);
         uint64_t off = 1ull << 62;
         memcpy(&f[64 + 56 + 8], &off, 8);
         return f;
       },
       false},
  };
  Arena arena;
  for (int os : kHosts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on host " + std::to_string(os));
      ResetFake(os);
      g_fake.map_ok = true;
      HostedOutcome o = HostedScan(c.file(arena.base), 4096);
      ASSERT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
      EXPECT_EQ(o.enter.dx != nullptr, c.handed);
      EXPECT_EQ(o.enter.path, c.handed ? "/fake/prog" : "");
      EXPECT_EQ(o.enter.os, os) << "rcx names the host either way";
    }
  }
}

// The mark at the edges of what the walk reads: its shortest form (an empty
// descriptor, 16 bytes) filling the range exactly, a name that lacks its
// NUL, a note whose namesz runs past the range before it, and the range
// ending at the last byte of the 8192 read or one byte past it.
TEST(HandOff, TheMarkAtItsEdges) {
  const std::string empty = Note(std::string("ZAV\0", 4), 4, "", 4);
  ASSERT_EQ(empty.size(), 16u);
  const size_t head = sizeof(ElfEhdrBuf);
  const Case cases[] = {
      {"an empty descriptor", [&](uintptr_t b) { return WithNotes(b, empty, 0x800, 4); }, true},
      {"an empty descriptor filling the range",
       [&](uintptr_t b) { return WithNotes(b, empty, 0x800, 4, 4096, 16); }, true},
      {"an empty descriptor, the range a byte short",
       [&](uintptr_t b) { return WithNotes(b, empty, 0x800, 4, 4096, 15); }, false},
      {"the mark last, after a note, filling the range",
       [&](uintptr_t b) {
         std::string notes = Note("GNU", 4, "abcd", 4) + empty;
         return WithNotes(b, notes, 0x800, 4, 4096, notes.size());
       },
       true},
      {"a name of three letters without its NUL",
       [](uintptr_t b) { return WithNotes(b, Note("ZAV", 3, "", 4), 0x800, 4); }, false},
      {"namesz 4 without a NUL",
       [](uintptr_t b) { return WithNotes(b, Note("ZAVZ", 4, "", 4), 0x800, 4); }, false},
      {"the mark behind a note whose namesz runs past the range",
       [](uintptr_t b) {
         std::string bad = Note("GNU", 4, "", 4);
         uint32_t huge = 0xfffffff0;
         memcpy(&bad[0], &huge, 4);
         return WithNotes(b, bad + Zav(), 0x800, 4);
       },
       false},
      {"the mark behind a note whose namesz ends the range",
       [](uintptr_t b) {
         // namesz 8: its note takes 12 + 8 bytes, then comes the mark.
         return WithNotes(b, Note("GNUGNUG", 8, "", 4) + Zav(), 0x800, 4);
       },
       true},
      {"the mark ending at the last byte read",
       [&](uintptr_t b) { return WithNotes(b, empty, head - 16, 4, 12288); }, true},
      {"the mark ending a byte past what was read",
       [&](uintptr_t b) { return WithNotes(b, empty, head - 15, 4, 12288); }, false},
  };
  Arena arena;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    HostedOutcome o = HostedScan(c.file(arena.base), 4096);
    ASSERT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
    EXPECT_EQ(o.enter.dx != nullptr, c.handed);
  }
}

// An image's program needs no note: images hold only programs linked with
// the run time's entry stub.
TEST(HandOff, PathForAProgramFromAHeaderStatement) {
  Arena arena;
  std::string header = ElfHeader(kEtExec, arena.base + 0x10, 1, 0x3000);
  std::string image = "MZqFpD='\n\n' <<'x'\n" + Statement(header);
  image.resize(0x3000, '\0');
  ElfPhdr text = Load(kPfR | kPfX, 0, arena.base, 0x100, 0x100);
  image.append((const char*)&text, sizeof(text));
  for (int os : kHosts) {
    SCOPED_TRACE(os);
    ResetFake(os);
    g_fake.map_ok = true;
    HostedOutcome o = HostedScan(image, 4096);
    ASSERT_EQ(o.how, HostedOutcome::kEntered) << o.message << g_fake.err;
    EXPECT_NE(o.enter.dx, nullptr);
    EXPECT_EQ(o.enter.path, "/fake/prog");
  }
}

// The note is read from the head already in memory: a marked program costs
// no system call more than an unmarked one.
TEST(HandOff, TheMarkCostsNoSystemCall) {
  Arena arena;
  std::vector<FakeSys> kinds[2];
  for (int marked = 0; marked < 2; ++marked) {
    ResetFake(kHostLinux);
    g_fake.map_ok = true;
    std::string notes = marked ? Zav() : Note("GNU", 4, "abcd", 4);
    HostedOutcome o = HostedScan(WithNotes(arena.base, notes, 0x800, 4), 4096);
    ASSERT_EQ(o.how, HostedOutcome::kEntered) << g_fake.err;
    kinds[marked] = CallKinds();
  }
  EXPECT_EQ(kinds[0], kinds[1]);
}

}  // namespace
