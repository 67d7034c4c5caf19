// The launcher scripts, run by real shells (dash and bash) over small
// synthetic images: a magic line and here-document, the generated script,
// and a gzip member (or a plain copy) of a stand-in loader that is a shell
// script printing the arguments it was run with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/build/launcher.h"
#include "image/build/statement.h"
#include "loader/scan.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each shell as a command with its options: bash also in the POSIX mode it
// runs in as /bin/sh of other systems (macOS among them), and busybox's.
const char* const kShells[] = {"/bin/dash", "/bin/bash", "/bin/bash --posix",
                               "/bin/busybox sh"};

// busybox sh runs its own applets before anything on PATH, so a stand-in
// uname in the world's bin directory does not reach it.
bool RunsOwnUname(const char* shell) { return strstr(shell, "busybox") != nullptr; }
#define SKIP_IF_OWN_UNAME(shell) \
  if (RunsOwnUname(shell)) GTEST_SKIP() << "busybox sh runs its own uname, not a stand-in"

std::vector<std::string> ShellCommand(const char* shell) {
  std::vector<std::string> words;
  std::istringstream in(shell);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& data, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  chmod(path.c_str(), mode);
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs argv (bounded by timeout(1)) in dir with exactly the environment env.
RunResult RunCommand(const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& dir) {
  RunResult r;
  TempDir io;
  std::string out = io / "out", err = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<std::string> full = {"/usr/bin/timeout", "30"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> a, en;
    for (auto& s : full) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) en.push_back(const_cast<char*>(s.c_str()));
    en.push_back(nullptr);
    execve(a[0], a.data(), en.data());
    _exit(126);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// Runs the shell with the arguments args.
RunResult RunShell(const char* shell, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& dir) {
  std::vector<std::string> argv = ShellCommand(shell);
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, env, dir);
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A stand-in loader: prints its arguments one per line.
const char kStandInLoader[] =
    "#!/bin/sh\nfor a in \"$@\"; do echo \"loader:$a\"; done\nexit 0\n";

// 64 arbitrary header bytes, with the characters that must be escaped.
void SampleHeader(uint8_t h[64]) {
  const char fixed[] = "\177ELF\2\1\1\11";
  memcpy(h, fixed, 8);
  for (int i = 8; i < 64; ++i) h[i] = static_cast<uint8_t>(i * 37 + 11);
  h[20] = '\'';
  h[21] = '\\';
  h[22] = '%';
  h[23] = '7';
  // A newline byte, as in the header of a program with 10 program headers:
  // bash's printf flushes its output there, so it writes the header in two
  // pieces.
  h[56] = '\n';
}

struct FakeImage {
  std::string bytes;
  uint8_t header[64];
  uint8_t arm_header[64];
  size_t script_offset = 0;
  size_t macho_offset = 0;
  size_t member_offset = 0;
};

// Outer generation: magic, here-document, script, then the loader's gzip
// member at the next 512-byte boundary (and the macOS loader source after
// it when given), then a Mach-O header stand-in.
FakeImage MakeOuterImage(const std::string& loader, const std::string& apple_source = "",
                         const std::string& arm_loader = "") {
  FakeImage img;
  SampleHeader(img.header);
  SampleHeader(img.arm_header);
  img.arm_header[18] = 183;
  img.arm_header[40] = '\'';
  std::string prefix = "MZqFpD='\n\n\x10\xf8' <<'qwertyuiopasd'\n";
  prefix += std::string("\x01\x02\nnot the word\n\xff", 17);
  prefix += "\nqwertyuiopasd\n#'\"\n";
  OuterLauncherLayout lay;
  lay.x86_64_statement = EncodeHeaderStatement(img.header);
  lay.macho = {1, 1};
  lay.loader_x86_64 = {1, 1};
  if (!apple_source.empty()) lay.apple_source = {1, 1};
  if (!arm_loader.empty()) {
    lay.aarch64_statement = EncodeHeaderStatement(img.arm_header);
    lay.loader_aarch64 = {1, 1};
  }
  LauncherScript s;
  std::string err;
  EXPECT_TRUE(MakeOuterLauncher(lay, &s, &err)) << err;
  size_t first_size = s.text.size();
  // Members follow the script from the next 512-byte boundary, then the
  // Mach-O header stand-in.
  std::string members;
  size_t at = (prefix.size() + s.text.size() + 511) / 512 * 512;
  auto place = [&](const std::string& data, LauncherRange* r) {
    std::string m = Gzip(data);
    *r = {at + members.size(), m.size()};
    members += m;
  };
  place(loader, &lay.loader_x86_64);
  if (!arm_loader.empty()) place(arm_loader, &lay.loader_aarch64);
  if (!apple_source.empty()) place(apple_source, &lay.apple_source);
  img.member_offset = at;
  img.macho_offset = at + members.size() + 16;
  lay.macho = {img.macho_offset, 528};
  EXPECT_TRUE(MakeOuterLauncher(lay, &s, &err)) << err;
  EXPECT_EQ(s.text.size(), first_size);
  img.script_offset = prefix.size();
  img.bytes = prefix + s.text;
  img.bytes.resize(at, '\0');
  img.bytes += members;
  img.bytes.resize(img.macho_offset, '\0');
  for (int i = 0; i < 528; ++i) img.bytes += static_cast<char>('A' + i % 26);
  img.bytes += std::string(100, '\0');
  return img;
}

// Inner generation: the plain loader copy sits at 4032, 12288 bytes with
// its filler, and a Mach-O header stand-in at 3464.
FakeImage MakeInnerImage(const std::string& loader) {
  FakeImage img;
  SampleHeader(img.header);
  static const char kStart[] = "MZqFpD='\n\0\0\x10' <<'@'\n";
  std::string prefix(kStart, sizeof kStart - 1);
  prefix += std::string("\x01\x02\x03", 3) + "\n@\n#'\"\n";
  InnerLauncherLayout lay;
  lay.statement = EncodeHeaderStatement(img.header);
  lay.loader_copy = {4032, 12288};
  lay.macho = {3464, 528};
  LauncherScript s;
  std::string err;
  EXPECT_TRUE(MakeInnerLauncher(lay, &s, &err)) << err;
  img.script_offset = prefix.size();
  img.bytes = prefix + s.text;
  EXPECT_LT(img.bytes.size(), 3464u);
  img.bytes.resize(3464, '\0');
  img.bytes += std::string(528, 'M');
  img.bytes.resize(4032, '\0');
  img.bytes += loader;
  img.bytes.resize(4032 + 12288, '\0');
  img.bytes += "trailer";
  return img;
}

// Runs argv with /Applications present: in a private mount namespace,
// chrooted into a root made of read-only bind mounts of /usr, /dev and /etc,
// with the directory work at /work.
RunResult RunInFakeMacRoot(const std::string& work, const std::vector<std::string>& argv) {
  static const char kSetup[] =
      "set -e; r=$1; w=$2; shift 2\n"
      "mkdir -p \"$r/usr\" \"$r/dev\" \"$r/etc\" \"$r/work\" \"$r/Applications\"\n"
      "ln -s usr/bin \"$r/bin\"; ln -s usr/lib \"$r/lib\"; ln -s usr/lib64 \"$r/lib64\"\n"
      "for d in usr dev etc; do mount --bind /$d \"$r/$d\"; "
      "mount -o remount,bind,ro \"$r/$d\"; done\n"
      "mount --bind \"$w\" \"$r/work\"\n"
      "exec chroot \"$r\" \"$@\"\n";
  TempDir root;
  std::vector<std::string> full = {"/usr/bin/unshare", "-m", "--propagation", "private",
                                   "/bin/sh", "-c", kSetup, "sh", root.path(), work};
  full.insert(full.end(), argv.begin(), argv.end());
  RunResult r = RunCommand(full, {}, "/");
  // The mounts died with the namespace; never delete through one that did
  // not.
  if (ReadFile("/proc/self/mountinfo").find(root.path()) != std::string::npos) std::abort();
  return r;
}

// One scratch world: the image, HOME, TMPDIR, and a bin directory that
// comes first on PATH for stand-in commands.
class World {
 public:
  explicit World(const std::string& image) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "cwd");
    image_path = dir / "img";
    WriteFile(image_path, image, 0755);
  }
  std::vector<std::string> Env() const {
    std::vector<std::string> env = {"PATH=" + (dir / "bin") + ":/usr/bin:/bin"};
    if (!home.empty() || set_empty) env.push_back("HOME=" + home);
    if (!tmpdir.empty() || set_empty) env.push_back("TMPDIR=" + tmpdir);
    return env;
  }
  RunResult Start(const char* shell, std::vector<std::string> args) const {
    args.insert(args.begin(), image_path);
    return RunShell(shell, args, Env(), dir / "cwd");
  }
  // Runs the image with /Applications present: in a private mount namespace,
  // chrooted into a root made of read-only bind mounts of /usr, /dev and /etc, with
  // this world at /work. PATH inside is path, or the world's bin and /usr/bin.
  RunResult StartOnFakeMac(const char* shell, std::vector<std::string> args,
                           const std::string& path = "") const {
    std::vector<std::string> argv = {"/usr/bin/env", "-i",
                                     "PATH=" + (path.empty() ? "/work/bin:/usr/bin:/bin" : path),
                                     "HOME=/work/home", "TMPDIR=/work/tmp"};
    for (const std::string& word : ShellCommand(shell)) argv.push_back(word);
    argv.push_back("/work/img");
    argv.insert(argv.end(), args.begin(), args.end());
    return RunInFakeMacRoot(dir.path(), argv);
  }
  void AddCommand(const std::string& name, const std::string& body) const {
    WriteFile(dir / ("bin/" + name), "#!/bin/sh\n" + body, 0755);
  }

  TempDir dir;
  std::string image_path;
  std::string home = dir / "home";
  std::string tmpdir = dir / "tmp";
  bool set_empty = false;  // export HOME/TMPDIR even when empty
};

std::string Expected(const std::string& image, std::vector<std::string> args) {
  std::string s = "loader:" + image + "\n";
  for (auto& a : args) s += "loader:" + a + "\n";
  return s;
}

// ---------------------------------------------------------------------------
// Generation

TEST(StatementEncoder, BothShellsAndTheScanDecodeTheHeader) {
  uint8_t headers[4][64];
  SampleHeader(headers[0]);
  memset(headers[1], 0, 64);
  for (int i = 0; i < 64; ++i) headers[2][i] = static_cast<uint8_t>('0' + i % 10);
  for (int i = 0; i < 64; ++i) headers[3][i] = static_cast<uint8_t>(255 - i * 3);
  for (auto& h : headers) {
    std::string stmt = EncodeHeaderStatement(h);
    SCOPED_TRACE(stmt);
    ASSERT_EQ(stmt.rfind("printf '", 0), 0u);
    std::string text = stmt.substr(8);
    EXPECT_EQ(CheckStatementText(text), "");
    size_t used = 0;
    std::vector<uint8_t> dec = DecodeStatementText(text, &used);
    EXPECT_EQ(std::string(dec.begin(), dec.end()),
              std::string(reinterpret_cast<char*>(h), 64));
    EXPECT_EQ(text.substr(used), " >&7");
    for (const char* sh : kShells) {
      TempDir d;
      RunResult r = RunShell(sh, {"-c", "exec 7>out\n" + stmt}, {}, d.path());
      EXPECT_EQ(r.status, 0) << sh << r.err;
      EXPECT_EQ(ReadFile(d / "out"), std::string(reinterpret_cast<char*>(h), 64)) << sh;
    }
  }
}

// Headers that put every byte value at every position, next to varied
// neighbours (plain octal digits after escaped bytes among them).
std::vector<std::string> VariedHeaders() {
  std::vector<std::string> headers;
  for (int k = 0; k < 256; ++k) {
    std::string a(64, '\0'), b(64, '\0');
    for (int i = 0; i < 64; ++i) {
      a[i] = static_cast<char>(k + i);
      b[i] = static_cast<char>(i % 2 ? '0' + (k + i) % 8 : k * 7 + i * 13);
    }
    headers.push_back(a);
    headers.push_back(b);
  }
  return headers;
}

// The two readers that the encoding must satisfy: the shells' printf and
// the loader's own decoder (the code that the loader runs, built hosted).
TEST(StatementEncoder, ShellsAndTheLoadersScanDecodeAlike) {
  std::string script = "exec 7>out\n", want;
  for (const std::string& h : VariedHeaders()) {
    std::string stmt = EncodeHeaderStatement(reinterpret_cast<const uint8_t*>(h.data()));
    script += stmt + "\n";
    want += h;
    std::string text = stmt.substr(8) + "\n";
    char out[8192];
    const char* next = nullptr;
    size_t n = DecodeStatement(text.data(), text.data() + text.size(), out, &next);
    EXPECT_EQ(std::string(out, n), h) << stmt;
    EXPECT_EQ(std::string(next), " >&7\n") << stmt;
  }
  for (const char* sh : kShells) {
    TempDir d;
    RunResult r = RunShell(sh, {"-c", script}, {}, d.path());
    EXPECT_EQ(r.status, 0) << sh << r.err;
    EXPECT_TRUE(ReadFile(d / "out") == want) << sh;
  }
}

TEST(StatementEncoder, LengthDoesNotDependOnLayoutFields) {
  uint8_t a[64], b[64];
  SampleHeader(a);
  memcpy(b, a, 64);
  memset(a + 24, 0, 28);
  memset(b + 24, 0x37, 28);  // plain '7' everywhere a value can be
  a[56] = 0;
  b[56] = '@';
  EXPECT_EQ(EncodeHeaderStatement(a).size(), EncodeHeaderStatement(b).size());
}

TEST(StatementDecoder, DecodesLikeTheLoaderScan) {
  struct Row { const char* text; std::string bytes; size_t used; } rows[] = {
      {"\\0'", std::string(1, '\0'), 3},
      {"\\12'", "\n", 4},
      {"\\101'", "A", 5},
      {"\\510'", "H", 5},
      {"\\1234'", "S4", 6},
      {"\\9'", "\\9", 3},
      {"ab", "ab", 2},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.text);
    size_t used = 0;
    std::vector<uint8_t> dec = DecodeStatementText(row.text, &used);
    EXPECT_EQ(std::string(dec.begin(), dec.end()), row.bytes);
    EXPECT_EQ(used, row.used);
  }
  EXPECT_NE(CheckStatementText("\\n'"), "");
  EXPECT_NE(CheckStatementText("%s'"), "");
  EXPECT_NE(CheckStatementText("-x'"), "");
  EXPECT_EQ(CheckStatementText("x-'"), "");
  EXPECT_NE(CheckStatementText("abc"), "");
  EXPECT_EQ(CheckStatementText("\\510E'"), "");
}

OuterLauncherLayout SampleOuterLayout(bool arm) {
  uint8_t h[64];
  SampleHeader(h);
  OuterLauncherLayout lay;
  lay.x86_64_statement = EncodeHeaderStatement(h);
  lay.macho = {3224, 528};
  lay.loader_x86_64 = {654360, 4180};
  if (arm) {
    lay.aarch64_statement = lay.x86_64_statement;
    lay.loader_aarch64 = {658540, 4928};
    lay.apple_source = {663468, 10590};
  }
  return lay;
}

TEST(OuterLauncher, ParsesInBothShellsAndPlacesStatements) {
  for (bool arm : {false, true}) {
    SCOPED_TRACE(arm ? "with aarch64" : "x86-64 only");
    OuterLauncherLayout lay = SampleOuterLayout(arm);
    LauncherScript s;
    std::string err;
    ASSERT_TRUE(MakeOuterLauncher(lay, &s, &err)) << err;
    EXPECT_EQ(s.text[0], '\n');
    ASSERT_EQ(s.statement_offsets.size(), arm ? 2u : 1u);
    EXPECT_EQ(s.text.compare(s.statement_offsets[0], lay.x86_64_statement.size(),
                             lay.x86_64_statement), 0);
    if (arm) {
      EXPECT_EQ(s.text.compare(s.statement_offsets[1], lay.aarch64_statement.size(),
                               lay.aarch64_statement), 0);
    }
    // The loader's scan must find no other statement start.
    size_t n = 0;
    for (size_t p = s.text.find("printf '"); p != std::string::npos;
         p = s.text.find("printf '", p + 1))
      ++n;
    EXPECT_EQ(n, s.statement_offsets.size());
    EXPECT_NE(s.text.find("skip=654360     count=4180       bs=1"), std::string::npos);
    EXPECT_NE(s.text.find("skip=3224       count=528        conv=notrunc"),
              std::string::npos);
    EXPECT_EQ(s.text.find("658540") != std::string::npos, arm);
    EXPECT_EQ(s.text.find("xcode-select") != std::string::npos, arm);
    TempDir d;
    WriteFile(d / "s", s.text, 0644);
    for (const char* sh : kShells)
      EXPECT_EQ(RunShell(sh, {"-n", d / "s"}, {}, d.path()).status, 0) << sh;
  }
}

TEST(OuterLauncher, LengthDoesNotDependOnNumbers) {
  OuterLauncherLayout lay = SampleOuterLayout(true);
  LauncherScript a, b;
  std::string err;
  ASSERT_TRUE(MakeOuterLauncher(lay, &a, &err));
  lay.loader_x86_64 = {9999999999ull, 1};
  lay.macho = {1, 9999999999ull};
  ASSERT_TRUE(MakeOuterLauncher(lay, &b, &err)) << err;
  EXPECT_EQ(a.text.size(), b.text.size());
  EXPECT_EQ(a.statement_offsets, b.statement_offsets);
  lay.loader_x86_64.offset = 10000000000ull;
  EXPECT_FALSE(MakeOuterLauncher(lay, &b, &err));
  EXPECT_NE(err.find("10000000000"), std::string::npos) << err;
}

TEST(OuterLauncher, RefusesBadInputs) {
  std::string err;
  LauncherScript s;
  OuterLauncherLayout lay = SampleOuterLayout(false);
  lay.x86_64_statement = "echo hi";
  EXPECT_FALSE(MakeOuterLauncher(lay, &s, &err));
  lay = SampleOuterLayout(false);
  lay.loader_x86_64.size = 0;
  EXPECT_FALSE(MakeOuterLauncher(lay, &s, &err));
  lay = SampleOuterLayout(false);
  lay.aarch64_statement = lay.x86_64_statement;  // without its loader
  EXPECT_FALSE(MakeOuterLauncher(lay, &s, &err));
}

TEST(InnerLauncher, NumbersAreBlocksPaddedToNine) {
  InnerLauncherLayout lay;
  uint8_t h[64];
  SampleHeader(h);
  lay.statement = EncodeHeaderStatement(h);
  lay.loader_copy = {4032, 12288};
  lay.macho = {3464, 528};
  LauncherScript s;
  std::string err;
  ASSERT_TRUE(MakeInnerLauncher(lay, &s, &err)) << err;
  EXPECT_NE(s.text.find("skip=63       count=192      bs=64"), std::string::npos);
  EXPECT_NE(s.text.find("bs=8 skip=433      count=66       conv=notrunc"),
            std::string::npos);
  ASSERT_EQ(s.statement_offsets.size(), 1u);
  EXPECT_EQ(s.text.compare(s.statement_offsets[0], 8, "printf '"), 0);
  TempDir d;
  WriteFile(d / "s", s.text, 0644);
  for (const char* sh : kShells)
    EXPECT_EQ(RunShell(sh, {"-n", d / "s"}, {}, d.path()).status, 0) << sh;
  lay.loader_copy.offset = 4033;
  EXPECT_FALSE(MakeInnerLauncher(lay, &s, &err));
  lay.loader_copy.offset = 4032;
  lay.macho.size = 530;
  EXPECT_FALSE(MakeInnerLauncher(lay, &s, &err));
}

// ---------------------------------------------------------------------------
// The outer script at work

class OuterLauncherRun : public ::testing::TestWithParam<const char*> {};

TEST_P(OuterLauncherRun, FirstStartExtractsThenTheCacheIsUsed) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  RunResult r = w.Start(GetParam(), {"-h", "a b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected(w.image_path, {"-h", "a b"}));
  std::string cache = w.tmpdir + "/.zav-1.10";
  EXPECT_EQ(ReadFile(cache), kStandInLoader);
  struct stat st;
  ASSERT_EQ(stat(cache.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(w.tmpdir), fs::directory_iterator()), 1);
  // The cached file is run as it is, without any check.
  WriteFile(cache, "#!/bin/sh\necho cached \"$@\"\n", 0755);
  r = w.Start(GetParam(), {"x"});
  EXPECT_EQ(r.out, "cached " + w.image_path + " x\n");
  // A command zav comes before the cache.
  w.AddCommand("zav", "echo zav \"$@\"\n");
  r = w.Start(GetParam(), {"y"});
  EXPECT_EQ(r.out, "zav " + w.image_path + " y\n");
}

// "sh img" in the image's directory (no slash, not on PATH), and a
// non-executable image that bash's `command -v` does not report. The loader
// is given a path with a slash, which it opens rather than looks up on PATH.
TEST_P(OuterLauncherRun, ImagePathIsTheShellsOwnNameWhenNotFound) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  chmod(w.image_path.c_str(), 0644);
  for (const char* name : {"img", "./img"}) {
    SCOPED_TRACE(name);
    RunResult r = RunShell(GetParam(), {name, "q"}, w.Env(), w.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Expected("./img", {"q"}));
  }
}

// Paths with spaces and pattern characters reach every command as one word.
TEST_P(OuterLauncherRun, QuotesPathsWithSpacesAndPatterns) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  fs::create_directories(w.dir / "a b*");
  std::string image = w.dir / "a b*/i mg";
  WriteFile(image, img.bytes, 0755);
  w.tmpdir = w.dir / "t m*p";
  RunResult r = RunShell(GetParam(), {image, "x  y"}, w.Env(), w.dir / "cwd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected(image, {"x  y"}));
  EXPECT_EQ(ReadFile(w.tmpdir + "/.zav-1.10"), kStandInLoader);
  r = RunShell(GetParam(), {image, "--assimilate"}, w.Env(), w.dir / "cwd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(image).compare(0, 64, reinterpret_cast<const char*>(img.header), 64), 0);
}

TEST_P(OuterLauncherRun, NonExecutableCacheIsReplaced) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  std::string cache = w.tmpdir + "/.zav-1.10";
  WriteFile(cache, "stale", 0644);
  RunResult r = w.Start(GetParam(), {});
  EXPECT_EQ(r.out, Expected(w.image_path, {})) << r.err;
  EXPECT_EQ(ReadFile(cache), kStandInLoader);
}

TEST_P(OuterLauncherRun, CachePathFollowsTmpdirHomeAndCurrentDirectory) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  struct Row { const char* name; bool tmpdir, home, empty; const char* where; } rows[] = {
      {"TMPDIR set", true, true, false, "tmp"},
      {"TMPDIR unset", false, true, false, "home"},
      {"TMPDIR empty", false, true, true, "home"},
      {"both unset", false, false, false, "cwd"},
      {"both empty", false, false, true, "cwd"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    World w(img.bytes);
    if (!row.tmpdir) w.tmpdir = "";
    if (!row.home) w.home = "";
    w.set_empty = row.empty;
    RunResult r = w.Start(GetParam(), {"q"});
    EXPECT_EQ(r.out, Expected(w.image_path, {"q"})) << r.err;
    EXPECT_EQ(ReadFile(w.dir / (std::string(row.where) + "/.zav-1.10")), kStandInLoader);
  }
  // A directory that does not exist yet is created.
  World w(img.bytes);
  w.tmpdir = w.dir / "new/sub";
  RunResult r = w.Start(GetParam(), {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(w.tmpdir + "/.zav-1.10"), kStandInLoader);
}

TEST_P(OuterLauncherRun, TenFirstStartsAtOnce) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  std::vector<pid_t> pids;
  for (int i = 0; i < 10; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      RunResult r = w.Start(GetParam(), {std::to_string(i)});
      _exit(r.status == 0 && r.out == Expected(w.image_path, {std::to_string(i)}) ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(ReadFile(w.tmpdir + "/.zav-1.10"), kStandInLoader);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(w.tmpdir), fs::directory_iterator()), 1);
}

TEST_P(OuterLauncherRun, AssimilateWritesTheHeaderAndNothingElse) {
  SKIP_IF_OWN_UNAME(GetParam());
  FakeImage img = MakeOuterImage(kStandInLoader);
  struct Row { const char* uname; int status; bool changed; } rows[] = {
      {"echo x86_64", 0, true},
      {"echo amd64", 0, true},
      {"exit 1", 0, true},  // uname fails: taken as x86_64
      {"echo riscv64", 0, false},
      {"echo aarch64", 127, false},  // no aarch64 program in this image
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.uname);
    World w(img.bytes);
    w.AddCommand("uname", std::string(row.uname) + "\n");
    w.AddCommand("zav", "echo must not run\n");
    RunResult r = w.Start(GetParam(), {"--assimilate"});
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, "");
    std::string after = ReadFile(w.image_path);
    ASSERT_EQ(after.size(), img.bytes.size());
    std::string expect = img.bytes;
    if (row.changed) memcpy(expect.data(), img.header, 64);
    EXPECT_TRUE(after == expect);
    EXPECT_FALSE(fs::exists(w.tmpdir + "/.zav-1.10"));
  }
}

// Runs the world's image with --assimilate where it cannot be opened for
// writing; false when that cannot be arranged.
bool AssimilateReadOnly(const char* shell, const World& w, RunResult* r) {
  if (geteuid() != 0) {
    chmod(w.image_path.c_str(), 0555);
    *r = w.Start(shell, {"--assimilate"});
    return true;
  }
  // Root opens any file for writing: put the image on a read-only bind
  // mount in a private mount namespace.
  RunResult probe = RunCommand({"/usr/bin/unshare", "-m", "/bin/true"}, {}, "/");
  if (probe.status != 0) return false;
  std::string cmd = "d=$1; shift; mount --bind \"$d\" \"$d\" && mount -o remount,bind,ro \"$d\" && "
                    "exec \"$@\" --assimilate";
  std::vector<std::string> argv = {"/usr/bin/unshare", "-m", "--propagation", "private",
                                   "/bin/sh", "-c", cmd, "sh", w.dir.path()};
  for (const std::string& word : ShellCommand(shell)) argv.push_back(word);
  argv.push_back(w.image_path);
  *r = RunCommand(argv, w.Env(), w.dir.path());
  return true;
}

TEST_P(OuterLauncherRun, AssimilateOnReadOnlyImageExits121) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  RunResult r;
  if (!AssimilateReadOnly(GetParam(), w, &r)) GTEST_SKIP() << "no mount namespace for a read-only image";
  EXPECT_EQ(r.status, 121) << r.err;
  EXPECT_TRUE(ReadFile(w.image_path) == img.bytes);
}

TEST_P(OuterLauncherRun, Aarch64ExtractsItsMemberAndAssimilatesItsHeader) {
  SKIP_IF_OWN_UNAME(GetParam());
  const std::string arm_loader = "#!/bin/sh\necho arm \"$@\"\n";
  FakeImage img = MakeOuterImage(kStandInLoader, "", arm_loader);
  for (const char* m : {"aarch64", "arm64"}) {
    SCOPED_TRACE(m);
    World w(img.bytes);
    w.AddCommand("uname", std::string("echo ") + m + "\n");
    RunResult r = w.Start(GetParam(), {"-h"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "arm " + w.image_path + " -h\n");
    EXPECT_EQ(ReadFile(w.tmpdir + "/.zav-1.10"), arm_loader);
    World a(img.bytes);
    a.AddCommand("uname", std::string("echo ") + m + "\n");
    r = a.Start(GetParam(), {"--assimilate"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expect = img.bytes;
    memcpy(expect.data(), img.arm_header, 64);
    EXPECT_TRUE(ReadFile(a.image_path) == expect);
  }
  // The x86-64 machine still takes member 1.
  World w(img.bytes);
  EXPECT_EQ(w.Start(GetParam(), {"x"}).out, Expected(w.image_path, {"x"}));
}

TEST_P(OuterLauncherRun, OtherMachinesLackSupport) {
  SKIP_IF_OWN_UNAME(GetParam());
  FakeImage img = MakeOuterImage(kStandInLoader);
  for (const char* m : {"riscv64", "aarch64", "arm64"}) {
    SCOPED_TRACE(m);
    World w(img.bytes);
    w.AddCommand("uname", std::string("echo ") + m + "\n");
    RunResult r = w.Start(GetParam(), {"-h"});
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, w.image_path + ": this zav program lacks " + m + " support\n");
    EXPECT_FALSE(fs::exists(w.tmpdir + "/.zav-1.10"));
  }
}

TEST_P(OuterLauncherRun, BrokenMemberFailsWithGzipStatus) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  std::string bytes = img.bytes;
  bytes.resize(img.member_offset + 20);  // cut the member short
  World w(bytes);
  RunResult r = w.Start(GetParam(), {});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(w.tmpdir + "/.zav-1.10"));
}

// A step that fails ends the script with that command's status and its own
// message: here the cache directory cannot be made under a regular file.
TEST_P(OuterLauncherRun, FailedStepEndsWithItsCommandsStatus) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  WriteFile(w.dir / "file", "", 0644);
  w.tmpdir = w.dir / "file/sub";
  RunResult r = w.Start(GetParam(), {});
  RunResult mkdir = RunCommand({"/bin/mkdir", "-p", w.tmpdir}, {}, w.dir.path());
  EXPECT_NE(mkdir.status, 0);
  EXPECT_EQ(r.status, mkdir.status) << r.err;
  EXPECT_NE(r.err.find("mkdir"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The header goes in with one write(2) of 64 bytes, so no kill leaves half
// of it: strace names the file behind each descriptor written to.
TEST_P(OuterLauncherRun, AssimilateWritesTheHeaderInOneWrite) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  std::string log = w.dir / "strace.log";
  std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-y", "-e", "trace=write,pwrite64,writev",
                                   "-o", log};
  for (const std::string& word : ShellCommand(GetParam())) argv.push_back(word);
  argv.push_back(w.image_path);
  argv.push_back("--assimilate");
  RunResult r = RunCommand(argv, w.Env(), w.dir / "cwd");
  if (r.status != 0 && r.err.find("PTRACE") != std::string::npos) GTEST_SKIP() << "strace cannot trace here";
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> writes;
  std::istringstream in(ReadFile(log));
  for (std::string line; std::getline(in, line);)
    if (line.find("<" + w.image_path + ">") != std::string::npos) writes.push_back(line);
  ASSERT_EQ(writes.size(), 1u) << ReadFile(log);
  EXPECT_NE(writes[0].find(" = 64"), std::string::npos) << writes[0];
  std::string expect = img.bytes;
  memcpy(expect.data(), img.header, 64);
  EXPECT_TRUE(ReadFile(w.image_path) == expect);
}

// Runs the shell command cmd as uid and gid 65534 (nobody), with no groups.
int AsNobody(const std::string& cmd) {
  return RunCommand({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     "/bin/sh", "-c", cmd},
                    {"PATH=/usr/bin:/bin"}, "/")
      .status;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Loaders planted where the cache file goes, each by a real second user
// (or left where one could have swapped it in), while root runs the image
// through shell: the planted loader never runs, and the image still starts
// through a fresh loader. Each planted loader leaves a marker when it runs.
void ExpectPlantedLoadersNeverRun(const char* shell, const FakeImage& img) {
  struct Row {
    const char* what;
    mode_t dir_mode;    // of the cache file's directory
    std::string root;   // run as root before
    std::string other;  // run as nobody after
    std::string wrap;   // run as root around the launcher, which is "$@"
    std::string sub = "";  // the cache file's directory below the shared one
    bool in_cwd = false;   // HOME and TMPDIR unset, the shared directory the working one
  } rows[] = {
      {"another user's file", 01777, "", "cat \"$P\" >\"$C\" && chmod 755 \"$C\"", ""},
      {"another user's world-writable file", 01777, "", "cat \"$P\" >\"$C\" && chmod 777 \"$C\"", ""},
      {"own world-writable file, rewritten", 01777, "cp \"$L\" \"$C\" && chmod 777 \"$C\"",
       "cat \"$P\" >\"$C\"", ""},
      {"own group-writable file, rewritten", 01777,
       "cp \"$L\" \"$C\" && chown 0:65534 \"$C\" && chmod 775 \"$C\"", "cat \"$P\" >\"$C\"", ""},
      {"link to root's own planted file", 01777, "cp \"$P\" \"$R\" && chmod 755 \"$R\"",
       "ln -s \"$R\" \"$C\"", ""},
      {"directory", 01777, "", "mkdir -m 777 \"$C\"", ""},
      {"FIFO", 01777, "", "mkfifo -m 777 \"$C\"", ""},
      {"own file in a directory anyone may write", 0777, "cp \"$P\" \"$C\" && chmod 755 \"$C\"", "",
       ""},
      {"link at the temporary file's old name", 01777, "printf victim >\"$R\"", "",
       "setpriv --reuid=65534 --regid=65534 --clear-groups ln -s \"$R\" \"$C.$$\"; exec \"$@\""},
      // Whoever owns a directory above can swap another one in between the
      // test and the exec.
      {"own file in own directory below another user's", 0755,
       "mkdir -m 755 \"$S/in\" && cp \"$P\" \"$S/in/.zav-1.10\" && chmod 755 \"$S/in/.zav-1.10\" && "
       "chown 65534 \"$S\"",
       "", "", "/in"},
      // After su without -, the other user's TMPDIR holding root's own file.
      {"own file in another user's directory", 0755,
       "cp \"$P\" \"$C\" && chmod 755 \"$C\" && chown 65534 \"$S\"", "", ""},
      {"another user's file in the working directory, HOME and TMPDIR unset", 01777, "",
       "cat \"$P\" >\"$C\" && chmod 755 \"$C\"", "", "", true},
      {"own file in a working directory anyone may write, HOME and TMPDIR unset", 0777,
       "cp \"$P\" \"$C\" && chmod 755 \"$C\"", "", "", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w(img.bytes);
    // nobody reaches the shared directory, nothing else of the world.
    chmod(w.dir.path().c_str(), 0711);
    std::string shared = w.dir / "shared", marker = w.dir / "shared/ran";
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), row.dir_mode), 0);
    WriteFile(w.dir / "planted", "#!/bin/sh\necho planted >" + marker + "\n", 0644);
    WriteFile(w.dir / "loader", kStandInLoader, 0755);
    w.tmpdir = row.in_cwd ? "" : shared + row.sub;
    if (row.in_cwd) w.home = "";
    std::string vars = "S=" + Quote(shared) + " P=" + Quote(w.dir / "planted") + " L=" + Quote(w.dir / "loader") +
                       " C=" + Quote(shared + "/.zav-1.10") + " R=" + Quote(w.dir / "rootfile") + "; ";
    if (!row.root.empty()) {
      ASSERT_EQ(RunCommand({"/bin/sh", "-c", vars + row.root}, {"PATH=/usr/bin:/bin"}, "/").status,
                0);
    }
    if (!row.other.empty()) {
      ASSERT_EQ(AsNobody(vars + row.other), 0);
    }
    std::vector<std::string> argv;
    if (!row.wrap.empty()) argv = {"/bin/sh", "-c", vars + row.wrap, "sh"};
    for (const std::string& word : ShellCommand(shell)) argv.push_back(word);
    argv.push_back(w.image_path);
    argv.push_back("-h");
    RunResult r = RunCommand(argv, w.Env(), row.in_cwd ? shared : w.dir / "cwd");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Expected(w.image_path, {"-h"})) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(marker));
    if (!row.wrap.empty()) {
      EXPECT_EQ(ReadFile(w.dir / "rootfile"), "victim");
      struct stat st;
      ASSERT_EQ(stat((w.dir / "rootfile").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    // No private directory is left behind (the planted link stays).
    for (const auto& e : fs::directory_iterator(shared)) {
      if (!e.is_symlink()) {
        EXPECT_EQ(e.path().filename().string().rfind(".zav-1.10.", 0), std::string::npos)
            << e.path();
      }
    }
  }
}

bool CanActAsNobody() { return geteuid() == 0 && AsNobody("true") == 0; }

TEST_P(OuterLauncherRun, NeverRunsAPlantedLoader) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root and uid 65534 to act as a second user";
  ExpectPlantedLoadersNeverRun(GetParam(), MakeOuterImage(kStandInLoader));
}

// A cache directory reached through a symbolic link (another user's link
// could point elsewhere by the time of the exec): the loader that was
// tested is run, by the directory's physical path.
TEST_P(OuterLauncherRun, CacheBehindALinkRunsByItsPhysicalPath) {
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  std::string real = w.dir / "re al";
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  WriteFile(real + "/.zav-1.10", "#!/bin/sh\necho \"zero:$0\"\n", 0755);
  std::string link = w.dir / "link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  w.tmpdir = link;
  RunResult r = w.Start(GetParam(), {"x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "zero:" + fs::canonical(real).string() + "/.zav-1.10\n") << r.err;
}

INSTANTIATE_TEST_SUITE_P(Shells, OuterLauncherRun, ::testing::ValuesIn(kShells));

// The macOS Mach-O patch of the extracted loader, run as the script writes it.
TEST(LauncherMachoPatch, CopiesBytes320To831OverTheStart) {
  OuterLauncherLayout lay = SampleOuterLayout(false);
  LauncherScript s;
  std::string err;
  ASSERT_TRUE(MakeOuterLauncher(lay, &s, &err));
  size_t p = s.text.find("dd if=\"$t.$$\" of=\"$t.$$\"");
  ASSERT_NE(p, std::string::npos);
  std::string line = s.text.substr(p, s.text.find('\n', p) - p);
  std::string file;
  for (int i = 0; i < 2000; ++i) file += static_cast<char>(i * 7 + i / 256);
  // Run it on a file with a fixed name in place of "$t.$$".
  std::string fixed = line;
  for (size_t q; (q = fixed.find("\"$t.$$\"")) != std::string::npos;)
    fixed.replace(q, 7, "x.99");
  for (const char* sh : kShells) {
    TempDir d;
    WriteFile(d / "x.99", file, 0644);
    RunResult r = RunShell(sh, {"-c", fixed}, {}, d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string after = ReadFile(d / "x.99");
    ASSERT_EQ(after.size(), file.size());
    EXPECT_TRUE(after.substr(0, 512) == file.substr(320, 512)) << sh;
    EXPECT_TRUE(after.substr(512) == file.substr(512)) << sh;
  }
}

// ---------------------------------------------------------------------------
// The outer script's macOS branches, in a root that has /Applications

bool CanFakeMac() {
  static const bool can = [] {
    if (geteuid() != 0) return false;
    TempDir work;
    return RunInFakeMacRoot(work.path(), {"/usr/bin/test", "-d", "/Applications"}).status == 0;
  }();
  return can;
}

// A stand-in loader that still runs after the Mach-O patch: its script
// starts at byte 320, which the patch moves to byte 0.
std::string MacStandInLoader() {
  std::string s(320, 'x');
  s += kStandInLoader;
  s.resize(832, '\n');
  s += "tail";
  return s;
}

class MacLauncherRun : public ::testing::TestWithParam<const char*> {};

TEST_P(MacLauncherRun, X86ExtractsAndPatchesTheLoader) {
  if (!CanFakeMac()) GTEST_SKIP() << "needs root and a mount namespace for /Applications";
  std::string loader = MacStandInLoader();
  FakeImage img = MakeOuterImage(loader);
  World w(img.bytes);
  RunResult r = w.StartOnFakeMac(GetParam(), {"-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected("/work/img", {"-h"}));
  std::string patched = loader;
  patched.replace(0, 512, loader.substr(320, 512));
  EXPECT_TRUE(ReadFile(w.tmpdir + "/.zav-1.10") == patched);
}

TEST_P(MacLauncherRun, X86AssimilationCopiesTheMachoHeader) {
  if (!CanFakeMac()) GTEST_SKIP() << "needs root and a mount namespace for /Applications";
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  RunResult r = w.StartOnFakeMac(GetParam(), {"--assimilate"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expect = img.bytes;
  expect.replace(0, 528, img.bytes.substr(img.macho_offset, 528));
  EXPECT_TRUE(ReadFile(w.image_path) == expect);
  EXPECT_FALSE(fs::exists(w.tmpdir + "/.zav-1.10"));
}

TEST_P(MacLauncherRun, Aarch64CompilesTheLoaderSource) {
  SKIP_IF_OWN_UNAME(GetParam());
  if (!CanFakeMac()) GTEST_SKIP() << "needs root and a mount namespace for /Applications";
  const std::string source =
      "#include <stdio.h>\n"
      "int main(int c, char **v) {\n"
      "  for (int i = 1; i < c; i++) printf(\"loader:%s\\n\", v[i]);\n"
      "  return 0;\n"
      "}\n";
  FakeImage img = MakeOuterImage(kStandInLoader, source);
  World w(img.bytes);
  w.AddCommand("uname", "echo arm64\n");
  // Assimilation does not exist there: the program gets the argument.
  RunResult r = w.StartOnFakeMac(GetParam(), {"--assimilate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected("/work/img", {"--assimilate"}));
  EXPECT_EQ(ReadFile(w.tmpdir + "/.zav-1.10.c"), source);
  EXPECT_TRUE(ReadFile(w.image_path) == img.bytes);
  // Without a compiler: the hint, status 1. PATH holds only what the
  // script needs besides cc.
  World bare(img.bytes);
  fs::create_directories(bare.dir / "nocc");
  for (const char* tool : {"mkdir", "dd", "gzip", "chmod", "mv"})
    fs::create_symlink(std::string("/usr/bin/") + tool, bare.dir / ("nocc/" + std::string(tool)));
  WriteFile(bare.dir / "nocc/uname", "#!/bin/sh\necho arm64\n", 0755);
  r = bare.StartOnFakeMac(GetParam(), {}, "/work/nocc");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "/work/img: please run: xcode-select --install\n");
  EXPECT_FALSE(fs::exists(bare.tmpdir + "/.zav-1.10"));
}

TEST_P(MacLauncherRun, Aarch64WithoutSourceLacksSupport) {
  SKIP_IF_OWN_UNAME(GetParam());
  if (!CanFakeMac()) GTEST_SKIP() << "needs root and a mount namespace for /Applications";
  FakeImage img = MakeOuterImage(kStandInLoader);
  World w(img.bytes);
  w.AddCommand("uname", "echo arm64\n");
  RunResult r = w.StartOnFakeMac(GetParam(), {});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "/work/img: this zav program lacks arm64 support\n");
}

INSTANTIATE_TEST_SUITE_P(Shells, MacLauncherRun, ::testing::ValuesIn(kShells));

// ---------------------------------------------------------------------------
// The inner script at work

class InnerLauncherRun : public ::testing::TestWithParam<const char*> {};

TEST_P(InnerLauncherRun, CopiesThePlainLoaderToTheCache) {
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  RunResult r = w.Start(GetParam(), {"-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected(w.image_path, {"-h"}));
  std::string cache = ReadFile(w.tmpdir + "/.zav-1.10");
  EXPECT_TRUE(cache == img.bytes.substr(4032, 12288));
  w.AddCommand("zav", "echo zav \"$@\"\n");
  EXPECT_EQ(w.Start(GetParam(), {"z"}).out, "zav " + w.image_path + " z\n");
}

TEST_P(InnerLauncherRun, QuotesPathsWithSpacesAndPatterns) {
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  fs::create_directories(w.dir / "a b*");
  std::string image = w.dir / "a b*/i mg";
  WriteFile(image, img.bytes, 0755);
  w.tmpdir = w.dir / "t m*p";
  RunResult r = RunShell(GetParam(), {image, "x  y"}, w.Env(), w.dir / "cwd");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected(image, {"x  y"}));
  EXPECT_TRUE(ReadFile(w.tmpdir + "/.zav-1.10") == img.bytes.substr(4032, 12288));
}

TEST_P(InnerLauncherRun, ImagePathIsTheShellsOwnNameWhenNotFound) {
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  RunResult r = RunShell(GetParam(), {"img", "q"}, w.Env(), w.dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected("./img", {"q"}));
}

TEST_P(InnerLauncherRun, OnlyX86) {
  SKIP_IF_OWN_UNAME(GetParam());
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  w.AddCommand("uname", "echo aarch64\n");
  RunResult r = w.Start(GetParam(), {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: this zav binary only supports x86_64\n");
}

TEST_P(InnerLauncherRun, AssimilateInPlaceWhenNoCopyExists) {
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  w.AddCommand("zav", "echo must not run\n");
  RunResult r = w.Start(GetParam(), {"--assimilate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string expect = img.bytes;
  memcpy(expect.data(), img.header, 64);
  EXPECT_TRUE(ReadFile(w.image_path) == expect);
}

TEST_P(InnerLauncherRun, AssimilateOnReadOnlyImageExits121) {
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  RunResult r;
  if (!AssimilateReadOnly(GetParam(), w, &r)) GTEST_SKIP() << "no mount namespace for a read-only image";
  EXPECT_EQ(r.status, 121) << r.err;
  EXPECT_TRUE(ReadFile(w.image_path) == img.bytes);
}

TEST_P(InnerLauncherRun, AssimilateRunsAnExistingNativeCopy) {
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  // The native copy's place is "${TMPDIR:-${HOME:-.}}/$0".
  std::string copy = w.tmpdir + "/" + w.image_path;
  fs::create_directories(fs::path(copy).parent_path());
  WriteFile(copy, "#!/bin/sh\necho copy \"$@\"\n", 0755);
  RunResult r = w.Start(GetParam(), {"--assimilate", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "copy --assimilate x\n");
  EXPECT_TRUE(ReadFile(w.image_path) == img.bytes);
}

TEST_P(InnerLauncherRun, OnMacPatchesTheCopyAndAssimilatesAsMacho) {
  if (!CanFakeMac()) GTEST_SKIP() << "needs root and a mount namespace for /Applications";
  std::string loader = MacStandInLoader();
  FakeImage img = MakeInnerImage(loader);
  World w(img.bytes);
  RunResult r = w.StartOnFakeMac(GetParam(), {"-h"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Expected("/work/img", {"-h"}));
  std::string copy = img.bytes.substr(4032, 12288);
  std::string patched = copy;
  patched.replace(0, 512, copy.substr(320, 512));
  EXPECT_TRUE(ReadFile(w.tmpdir + "/.zav-1.10") == patched);

  World a(img.bytes);
  r = a.StartOnFakeMac(GetParam(), {"--assimilate"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string expect = img.bytes;
  expect.replace(0, 528, img.bytes.substr(3464, 528));
  EXPECT_TRUE(ReadFile(a.image_path) == expect);
}

// The inner script checks its cache file the same way.
TEST_P(InnerLauncherRun, NeverRunsAPlantedLoader) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root and uid 65534 to act as a second user";
  ExpectPlantedLoadersNeverRun(GetParam(), MakeInnerImage(kStandInLoader));
}

// A native copy that another user left at its place is not run when
// assimilating: the script stops with 120 and the image is unchanged.
TEST_P(InnerLauncherRun, AssimilateNeverRunsAPlantedCopy) {
  if (!CanActAsNobody()) GTEST_SKIP() << "needs root and uid 65534 to act as a second user";
  FakeImage img = MakeInnerImage(kStandInLoader);
  World w(img.bytes);
  chmod(w.dir.path().c_str(), 0711);
  std::string copy = w.tmpdir + "/" + w.image_path;
  fs::create_directories(fs::path(copy).parent_path());
  ASSERT_EQ(chmod(fs::path(copy).parent_path().c_str(), 01777), 0);
  for (fs::path d = fs::path(copy).parent_path(); d != fs::path(w.dir.path()); d = d.parent_path())
    chmod(d.c_str(), d == fs::path(copy).parent_path() ? 01777 : 0711);
  std::string marker = w.dir / "ran";
  WriteFile(w.dir / "planted", "#!/bin/sh\necho planted >" + marker + "\n", 0644);
  ASSERT_EQ(AsNobody("cat " + Quote(w.dir / "planted") + " >" + Quote(copy) + " && chmod 755 " +
                     Quote(copy)),
            0);
  RunResult r = w.Start(GetParam(), {"--assimilate"});
  EXPECT_EQ(r.status, 120) << r.err;
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(ReadFile(w.image_path) == img.bytes);
}

INSTANTIATE_TEST_SUITE_P(Shells, InnerLauncherRun, ::testing::ValuesIn(kShells));

}  // namespace
