// `zavtool addr` against readelf and nm on real programs: the symbol table
// is written into a store after junk bytes, and every symbol that the
// selection keeps must be named, at its first and its last byte, as the
// independent readers list it: raw (-m) as nm does, demangled as nm -C does. Programs: this test binary, and the daemon's
// plain ELF when the build has made it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/cmd/commands.h"
#include "tests/image/cmd_capture.h"
#include "image/build/symtab_writer.h"
#include "image/build/zip_writer.h"
#include "tests/support/temp_dir.h"

namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

struct ElfSym {
  uint64_t value;
  uint64_t size;
  std::string name;
};

// readelf's view: PT_LOAD range and the .symtab entries in table order.
bool ReadelfView(const std::string& elf, uint64_t* base, uint64_t* end,
                 std::vector<ElfSym>* syms) {
  *base = UINT64_MAX;
  *end = 0;
  std::istringstream l(Shell("readelf -lW '" + elf + "'"));
  for (std::string line; std::getline(l, line);) {
    std::istringstream w(line);
    std::string type, off, vaddr, paddr, filesz, memsz;
    if (!(w >> type >> off >> vaddr >> paddr >> filesz >> memsz) || type != "LOAD")
      continue;
    uint64_t v = strtoull(vaddr.c_str(), nullptr, 16);
    uint64_t m = strtoull(memsz.c_str(), nullptr, 16);
    *base = std::min(*base, v);
    *end = std::max(*end, v + m - 1);
  }
  std::istringstream s(Shell("readelf -sW '" + elf + "'"));
  bool in_symtab = false;
  for (std::string line; std::getline(s, line);) {
    if (line.rfind("Symbol table '", 0) == 0) {
      in_symtab = line.find("'.symtab'") != std::string::npos;
      continue;
    }
    if (!in_symtab) continue;
    std::istringstream w(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(w >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':')
      continue;
    w >> name;
    if (type != "FUNC" && type != "OBJECT") continue;
    uint64_t sz = strtoull(size.c_str(), nullptr, 0);
    uint64_t v = strtoull(value.c_str(), nullptr, 16);
    if (sz == 0 || v < *base || v > *end) continue;
    syms->push_back({v, sz, name});
  }
  return *base != UINT64_MAX && !syms->empty();
}

// Checks the table of elf as `zavtool addr` reads it from shipped_image, or,
// when that is empty, from a store written here after junk bytes.
void CheckProgram(const std::string& elf, const std::string& shipped_image) {
  TempDir tmp("symtab_nm_test");
  const std::string dir = tmp.path();
  std::string image = shipped_image;
  if (image.empty()) {
    std::string table, store, err;
    ASSERT_TRUE(MakeSymtab(SlurpFile(elf), &table, &err)) << elf << ": " << err;
    const size_t prefix = 4321;
    ASSERT_TRUE(WriteZipStore(prefix, {SymtabZipEntry(".symtab.amd64", table)},
                              &store, &err))
        << err;
    image = dir + "/image";
    std::ofstream(image, std::ios::binary) << std::string(prefix, '\x90') << store;
  }

  uint64_t base, end;
  std::vector<ElfSym> syms;
  ASSERT_TRUE(ReadelfView(elf, &base, &end, &syms)) << elf;
  // First in table order at each address; then trimmed against the next.
  std::map<uint64_t, ElfSym> kept;
  for (const ElfSym& s : syms) kept.emplace(s.value, s);

  std::multimap<uint64_t, std::string> nm;
  std::istringstream n(Shell("nm --defined-only '" + elf + "'"));
  for (std::string line; std::getline(n, line);) {
    std::istringstream w(line);
    std::string addr, letter, name;
    if (w >> addr >> letter >> name) nm.emplace(strtoull(addr.c_str(), nullptr, 16), name);
  }

  // nm -C: the demangled names, "ADDR LETTER NAME" with spaces in NAME.
  std::multimap<uint64_t, std::string> nm_c;
  std::istringstream nc(Shell("nm -C --defined-only '" + elf + "'"));
  for (std::string line; std::getline(nc, line);) {
    size_t sp = line.find(' '), sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    if (sp2 != std::string::npos) nm_c.emplace(strtoull(line.c_str(), nullptr, 16), line.substr(sp2 + 1));
  }

  // -m: the names as the table stores them, which plain nm lists.
  std::vector<std::string> args = {"addr", "-m", image};
  std::vector<std::string> want;
  char buf[64];
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    uint64_t last = it->first + it->second.size - 1;
    auto next = std::next(it);
    if (next != kept.end() && last >= next->first) last = next->first - 1;
    snprintf(buf, sizeof(buf), "%llx", static_cast<unsigned long long>(it->first));
    args.push_back(buf);
    want.push_back("0x" + std::string(buf) + " " + it->second.name + "+0x0");
    snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(last));
    args.push_back(buf);
    snprintf(buf, sizeof(buf), "+0x%llx", static_cast<unsigned long long>(last - it->first));
    want.push_back(std::string(buf).insert(0, std::string(args.back()) + " " + it->second.name));
  }
  std::string out;
  ASSERT_EQ(CaptureCmd(CmdAddr, args, dir + "/out", &out), 0);
  std::istringstream got(out);
  size_t i = 0, nm_misses = 0;
  for (std::string line; std::getline(got, line); ++i) {
    ASSERT_LT(i, want.size());
    EXPECT_EQ(line, want[i]);
    // nm lists the name at the symbol's first address.
    if (i % 2 == 0) {
      uint64_t a = strtoull(line.c_str(), nullptr, 16);
      std::string name = line.substr(line.find(' ') + 1);
      name.resize(name.size() - 4);  // "+0x0"
      bool found = false;
      for (auto r = nm.equal_range(a); r.first != r.second; ++r.first)
        found = found || r.first->second == name;
      if (!found) ++nm_misses;
      EXPECT_TRUE(found) << line;
    }
  }
  EXPECT_EQ(i, want.size());
  EXPECT_EQ(nm_misses, 0u);

  // Without -m every name at a symbol's first address is one nm -C lists.
  args.erase(args.begin() + 1);
  ASSERT_EQ(CaptureCmd(CmdAddr, args, dir + "/out", &out), 0);
  std::istringstream demangled(out);
  size_t demangled_lines = 0, nm_c_misses = 0, differ = 0;
  for (std::string line; std::getline(demangled, line); ++demangled_lines) {
    if (demangled_lines % 2 != 0) continue;
    uint64_t a = strtoull(line.c_str(), nullptr, 16);
    std::string name = line.substr(line.find(' ') + 1);
    name.resize(name.size() - 4);  // "+0x0"
    bool found = false;
    for (auto r = nm_c.equal_range(a); r.first != r.second; ++r.first) found = found || r.first->second == name;
    if (!found) ++nm_c_misses;
    EXPECT_TRUE(found) << line;
    if (demangled_lines < want.size() && line != want[demangled_lines]) ++differ;
  }
  EXPECT_EQ(demangled_lines, want.size());
  EXPECT_EQ(nm_c_misses, 0u);
  EXPECT_GT(differ, 0u) << "a C++ program has mangled names";
  EXPECT_GT(kept.size(), 100u) << "a real program has more symbols";
}

// Our own file, by its real path (the readers run in other processes).
std::string SelfPath() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  return n > 0 ? std::string(self, n) : "";
}

TEST(SymtabNm, ThisTestProgram) { CheckProgram(SelfPath(), ""); }

// The build directory: the test binary lives in <build>/tests/image.
std::string BuildDir() {
  std::string dir = SelfPath();
  for (int up = 0; up < 3; ++up) dir = dir.substr(0, dir.rfind('/'));
  return dir;
}

TEST(SymtabNm, DaemonElf) {
  std::string elf = BuildDir() + "/dropmoatd.elf";
  if (access(elf.c_str(), R_OK) != 0) GTEST_SKIP() << elf << " not built";
  CheckProgram(elf, "");
}

// The table inside the shipped image, against the plain ELF it came from.
TEST(SymtabNm, DaemonImage) {
  std::string elf = BuildDir() + "/dropmoatd.elf";
  std::string image = BuildDir() + "/dropmoatd";
  if (access(elf.c_str(), R_OK) != 0 || access(image.c_str(), R_OK) != 0)
    GTEST_SKIP() << image << " or " << elf << " not built";
  CheckProgram(elf, image);
}

}  // namespace
