#include "image/build/launcher.h"

#include <string>

const char kLoaderCacheName[] = ".zav-1.10";

namespace {

// A layout number, left-aligned in a field of `width` characters that also
// holds the space separating it from the next word, so that the script keeps
// its length whatever the values are.
bool Field(uint64_t value, int width, const char* what, std::string* out,
           std::string* err) {
  std::string digits = std::to_string(value);
  if (digits.size() >= static_cast<size_t>(width)) {
    *err = std::string("launcher script: ") + what + " " + digits +
           " does not fit in " + std::to_string(width - 1) + " digits";
    return false;
  }
  *out = digits + std::string(width - digits.size(), ' ');
  return true;
}

// Appends a statement line and records where "printf '" starts.
void AddStatement(const std::string& indent, const std::string& statement,
                  LauncherScript* out) {
  out->text += indent;
  out->statement_offsets.push_back(out->text.size());
  out->text += statement;
  out->text += "\n";
}

bool CheckStatement(const std::string& statement, const char* what,
                    std::string* err) {
  const std::string head = "printf '";
  const std::string tail = "' >&7";
  if (statement.size() < head.size() + tail.size() ||
      statement.compare(0, head.size(), head) != 0 ||
      statement.compare(statement.size() - tail.size(), tail.size(), tail) != 0 ||
      statement.find('\n') != std::string::npos) {
    *err = std::string("launcher script: the ") + what +
           " header statement is not one line \"printf '...' >&7\"";
    return false;
  }
  return true;
}

// dd operands that extract one gzip member into the pipe.
bool MemberOperands(const LauncherRange& r, const char* what, std::string* out,
                    std::string* err) {
  std::string skip, count;
  if (!Field(r.offset, kOuterNumberWidth, what, &skip, err) ||
      !Field(r.size, kOuterNumberWidth, what, &count, err))
    return false;
  *out = "skip=" + skip + "count=" + count + "bs=1";
  return true;
}

const char kX86Test[] = "[ \"$m\" = x86_64 ] || [ \"$m\" = amd64 ]";
const char kAarch64Test[] = "[ \"$m\" = aarch64 ] || [ \"$m\" = arm64 ]";
const char kNotAssim[] = "[ x\"$1\" != x--assimilate ]";
const char kAssim[] = "[ x\"$1\" = x--assimilate ]";

// The image's path. A $0 with a slash is the path the shell opened, taken
// as it is without the fork of a command substitution. A bare name
// ("sh dropmoatd") is looked up with `command -v`, which finds nothing for
// a name that is not on PATH, and bash nothing for a file that is not
// executable; the shell opened the name in the current directory then, and
// "./" keeps the loader from looking it up on PATH instead of opening it.
const char kImagePath[] =
    "case $0 in */*) o=$0 ;; *) o=$(command -v \"$0\") || o=./$0 ;; esac\n";

// z DIR [NAME]: whether DIR, and the file NAME in it, belong to this user
// or to root and no other user can change them; y becomes DIR's physical
// path, the one to use after the test. DIR and each directory above it
// must be sticky or writable by their owner alone, NAME a regular file (not
// a link) writable by its owner alone. No shell builtin reads permission
// bits, so one `ls -lnd` lists them all, from inside DIR: ".", "./..",
// "./../.." up to the root, then NAME (the C locale sorts them so). With
// every step of the physical path out of other users' reach, nobody else
// can swap a link or a directory in under the path between this test and
// its use; a symbolic link on the way (whoever owns it) is left behind by
// using y. A path with a newline is refused: y comes back as the first line.
const char kSafePlace[] =
    "z() {\n"
    "  n=$2\n"
    "  case $1 in /*) y=$1 ;; *) y=./$1 ;; esac\n"
    "  y=$(cd -P -- \"$y\" 2>/dev/null || exit\n"
    "    case $PWD in *\"\n"
    "\"*) exit 1 ;; esac\n"
    "    printf \"%s\\n\" \"$PWD\"\n"
    "    set -- . && a=${PWD#/} s=.\n"
    "    while [ -n \"$a\" ]; do\n"
    "      s=$s/.. && set -- \"$@\" \"$s\"\n"
    "      case $a in */*) a=${a#*/} ;; *) a= ;; esac\n"
    "    done\n"
    "    LC_ALL=C && export LC_ALL && exec ls -lnd -- \"$@\" $n 2>/dev/null) || return\n"
    "  case $y in *\"\n"
    "\"*) ;; *) return 1 ;; esac\n"
    "  set -- ${y#*\"\n"
    "\"}\n"
    "  y=${y%%\"\n"
    "\"*} a=${y%%\"\n"
    "\"*} s=. e=\n"
    "  while [ $# -ge 9 ] && [ \"$9\" = \"$s\" ] && [ -z \"$e\" ]; do\n"
    "    case $1 in d????????[tT]*|d????[!w]??[!w]*) ;; *) return 1 ;; esac\n"
    "    [ \"$3\" = 0 ] || [ -O \"$a\" ] || return\n"
    "    [ \"$a\" = / ] && e=1\n"
    "    a=${a%/*} s=$s/..\n"
    "    [ -n \"$a\" ] || a=/\n"
    "    shift 9\n"
    "  done\n"
    "  [ -n \"$e\" ] || return\n"
    "  [ -n \"$n\" ] || { [ $# = 0 ]; return; }\n"
    "  [ $# = 9 ] && [ \"$9\" = \"$n\" ] || return\n"
    "  case $1 in -????[!w]??[!w]*) ;; *) return 1 ;; esac\n"
    "  [ \"$3\" = 0 ] || [ -O \"$y/$n\" ]\n"
    "}\n";

// q: a fresh directory that only this user can write, for building a
// loader: mktemp's random name, so no name can be planted in advance. It
// goes beside the cache file when the cache's directory passes z, else in
// /tmp, and c is then left empty: the loader is not shared. t becomes the
// loader's name inside it; c keeps the cache file's, by its physical path.
//
// The directory goes away when the script ends (a failed step included),
// or just before the script is replaced by the loader.
//
// r ARGS: the loader built as $t. In a shared place it becomes the cache
// file (a rename, which replaces whatever file or link was there and
// follows none), the private directory goes, and $t names the cache file
// for the exec that follows; otherwise it runs from the private directory
// as a child, and the script ends with its status.
const char kBuildAndRun[] =
    "q() {\n"
    "  mkdir -p \"${t%/*}\" || exit\n"
    "  if z \"${t%/*}\"; then c=$y/.zav-1.10; elif z /tmp; then c=; else\n"
    "    printf \"%s\\n\" \"$0: no directory that only this user can write for the loader\" >&2\n"
    "    exit 1\n"
    "  fi\n"
    "  p=$(mktemp -d \"$y/.zav-1.10.XXXXXX\") || exit\n"
    "  trap 'rm -rf \"$p\"' 0\n"
    "  t=$p/.zav-1.10\n"
    "}\n"
    "r() {\n"
    "  if [ -n \"$c\" ] && [ ! -d \"$c\" ] && mv -f \"$t\" \"$c\" 2>/dev/null; then\n"
    "    rm -rf \"$p\"\n"
    "    t=$c\n"
    "    return\n"
    "  fi\n"
    "  \"$t\" \"$o\" \"$@\"\n"
    "  exit\n"
    "}\n";

// Opens the image on descriptor 8 for the header's one write. A failed
// redirection on a plain `exec` ends a POSIX shell at once with its own
// status; through `command` it returns, so the script can exit with 121.
const char kOpenImage[] = "command exec 8<> \"$o\" || exit 121\n";

// Writes a header statement's 64 bytes over the start of the image with a
// single write(2): printf writes them into a pipe (bash does so in two
// pieces), and dd gathers 64 one-byte reads into one 64-byte block for the
// image on descriptor 8. A kill before that write leaves the image as it
// was, and dd never truncates its standard output.
void AddHeaderWrite(const std::string& indent, const std::string& statement,
                    LauncherScript* out) {
  out->text += indent + kOpenImage;
  out->text += indent + "{\n";
  AddStatement(indent, statement, out);
  out->text += indent + "} 7>&1 | dd ibs=1 obs=64 count=64 2>/dev/null >&8 || exit\n";
  // Open for writing, the file could not be run (ETXTBSY).
  out->text += indent + "exec 8<&-\n";
}

// Extraction of a gzip member into a private directory, optionally patched
// for macOS, then run.
std::string ExtractAndRun(const std::string& operands, bool macos_patch) {
  std::string s;
  s += "    q\n";
  s += "    dd if=\"$o\" " + operands +
       " 2>/dev/null | gzip -dc >\"$t.$$\" || exit\n";
  if (macos_patch)
    s += "    dd if=\"$t.$$\" of=\"$t.$$\" skip=5 count=8 bs=64 conv=notrunc "
         "2>/dev/null || exit\n";
  s += "    chmod 755 \"$t.$$\" || exit\n";
  s += "    mv -f \"$t.$$\" \"$t\" || exit\n";
  s += "    r \"$@\"\n";
  s += "    exec \"$t\" \"$o\" \"$@\"\n";
  return s;
}

}  // namespace

bool MakeOuterLauncher(const OuterLauncherLayout& layout, LauncherScript* out,
                       std::string* err) {
  const bool aarch64 = !layout.aarch64_statement.empty();
  if (!CheckStatement(layout.x86_64_statement, "x86-64", err)) return false;
  if (aarch64 && !CheckStatement(layout.aarch64_statement, "aarch64", err))
    return false;
  if (layout.loader_x86_64.size == 0) {
    *err = "launcher script: the x86-64 loader member is empty";
    return false;
  }
  if (aarch64 != (layout.loader_aarch64.size != 0)) {
    *err = "launcher script: the aarch64 statement and the aarch64 loader "
           "member must come together";
    return false;
  }
  std::string m1, m2, m3, macho_skip, macho_count;
  if (!MemberOperands(layout.loader_x86_64, "gzip member 1", &m1, err))
    return false;
  if (aarch64 && !MemberOperands(layout.loader_aarch64, "gzip member 2", &m2, err))
    return false;
  const bool apple = layout.apple_source.size != 0;
  if (apple && !MemberOperands(layout.apple_source, "gzip member 3", &m3, err))
    return false;
  if (!Field(layout.macho.offset, kOuterNumberWidth, "Mach-O header offset",
             &macho_skip, err) ||
      !Field(layout.macho.size, kOuterNumberWidth, "Mach-O header size",
             &macho_count, err))
    return false;

  LauncherScript s;
  std::string& t = s.text;
  t += "\n";
  t += kImagePath;
  t += std::string(kNotAssim) +
       " && type zav >/dev/null 2>&1 && exec zav \"$o\" \"$@\"\n";
  t += "t=\"${TMPDIR:-${HOME:-.}}/" + std::string(kLoaderCacheName) + "\"\n";
  t += kSafePlace;
  t += std::string(kNotAssim) + " && [ -x \"$t\" ] && z \"${t%/*}\" " +
       kLoaderCacheName + " && exec \"$y/" + kLoaderCacheName + "\" \"$o\" \"$@\"\n";
  t += "m=$(uname -m 2>/dev/null) || m=x86_64\n";
  t += kBuildAndRun;
  t += "if [ ! -d /Applications ]; then\n";
  t += "  if " + std::string(kAssim) + "; then\n";
  t += "    if " + std::string(kX86Test) + "; then\n";
  AddHeaderWrite("      ", layout.x86_64_statement, &s);
  if (aarch64) {
    t += "    elif " + std::string(kAarch64Test) + "; then\n";
    AddHeaderWrite("      ", layout.aarch64_statement, &s);
    t += "    fi\n";
    t += "    exit\n";
  } else {
    // No aarch64 program: an aarch64 machine falls through to the
    // "lacks support" message; other machines change nothing.
    t += "      exit\n";
    t += "    fi\n";
    t += "    " + std::string(kAarch64Test) + " || exit 0\n";
  }
  t += "  fi\n";
  t += "  if " + std::string(kX86Test) + "; then\n";
  t += ExtractAndRun(m1, false);
  t += "  fi\n";
  if (aarch64) {
    t += "  if " + std::string(kAarch64Test) + "; then\n";
    t += ExtractAndRun(m2, false);
    t += "  fi\n";
  }
  t += "else\n";
  t += "  if " + std::string(kX86Test) + "; then\n";
  t += "    if " + std::string(kAssim) + "; then\n";
  t += "      dd if=\"$o\" of=\"$o\" bs=1 skip=" + macho_skip + "count=" +
       macho_count + "conv=notrunc 2>/dev/null || exit\n";
  t += "      exit\n";
  t += "    fi\n";
  t += ExtractAndRun(m1, true);
  t += "  fi\n";
  if (apple) {
    t += "  if " + std::string(kAarch64Test) + "; then\n";
    t += "    if ! type cc >/dev/null 2>&1; then\n";
    t += "      printf \"%s\\n\" \"$0: please run: xcode-select --install\" >&2\n";
    t += "      exit 1\n";
    t += "    fi\n";
    t += "    q\n";
    t += "    dd if=\"$o\" " + m3 + " 2>/dev/null | gzip -dc >\"$t.c.$$\" || exit\n";
    t += "    mv -f \"$t.c.$$\" \"$t.c\" || exit\n";
    t += "    cc -w -O -o \"$t.$$\" \"$t.c\" || exit\n";
    t += "    mv -f \"$t.$$\" \"$t\" || exit\n";
    // The source stays beside a shared cache file.
    t += "    [ -n \"$c\" ] && [ ! -d \"$c.c\" ] && mv -f \"$t.c\" \"$c.c\" 2>/dev/null\n";
    t += "    r \"$@\"\n";
    t += "    exec \"$t\" \"$o\" \"$@\"\n";
    t += "  fi\n";
  }
  t += "fi\n";
  t += "printf \"%s\\n\" \"$0: this zav program lacks $m support\" >&2\n";
  t += "exit 127\n";
  *out = std::move(s);
  return true;
}

bool MakeInnerLauncher(const InnerLauncherLayout& layout, LauncherScript* out,
                       std::string* err) {
  if (!CheckStatement(layout.statement, "inner x86-64", err)) return false;
  const LauncherRange& copy = layout.loader_copy;
  const LauncherRange& macho = layout.macho;
  if (copy.size == 0 || copy.offset % 64 != 0 || copy.size % 64 != 0) {
    *err = "launcher script: the inner loader copy (offset " +
           std::to_string(copy.offset) + ", " + std::to_string(copy.size) +
           " bytes) is not a non-empty run of 64-byte blocks";
    return false;
  }
  if (macho.size == 0 || macho.offset % 8 != 0 || macho.size % 8 != 0) {
    *err = "launcher script: the inner Mach-O header (offset " +
           std::to_string(macho.offset) + ", " + std::to_string(macho.size) +
           " bytes) is not a non-empty run of 8-byte blocks";
    return false;
  }
  std::string copy_skip, copy_count, macho_skip, macho_count;
  if (!Field(copy.offset / 64, kInnerNumberWidth, "loader copy block", &copy_skip, err) ||
      !Field(copy.size / 64, kInnerNumberWidth, "loader copy blocks", &copy_count, err) ||
      !Field(macho.offset / 8, kInnerNumberWidth, "Mach-O header block", &macho_skip, err) ||
      !Field(macho.size / 8, kInnerNumberWidth, "Mach-O header blocks", &macho_count, err))
    return false;

  LauncherScript s;
  std::string& t = s.text;
  t += "m=$(uname -m 2>/dev/null) || m=x86_64\n";
  t += "if [ \"$m\" != x86_64 ] && [ \"$m\" != amd64 ]; then\n";
  t += "  printf \"%s\\n\" \"error: this zav binary only supports x86_64\" >&2\n";
  t += "  exit 1\n";
  t += "fi\n";
  t += kImagePath;
  t += std::string(kNotAssim) +
       " && type zav >/dev/null 2>&1 && exec zav \"$o\" \"$@\"\n";
  // The cache file runs only when it passes z; a fresh one is built in a
  // private directory (q, r), as in the outer script.
  t += "t=\"${TMPDIR:-${HOME:-.}}/" + std::string(kLoaderCacheName) + "\"\n";
  t += kSafePlace;
  t += kBuildAndRun;
  t += "if " + std::string(kNotAssim) + "; then\n";
  t += "  if [ -x \"$t\" ] && z \"${t%/*}\" " + std::string(kLoaderCacheName) + "; then\n";
  t += "    t=$y/" + std::string(kLoaderCacheName) + "\n";
  t += "  else\n";
  t += "    q\n";
  t += "    dd if=\"$o\" of=\"$t.$$\" skip=" + copy_skip + "count=" + copy_count +
       "bs=64 2>/dev/null\n";
  t += "    [ -d /Applications ] && dd if=\"$t.$$\" of=\"$t.$$\" skip=5 "
       "count=8 bs=64 conv=notrunc 2>/dev/null\n";
  t += "    chmod 755 \"$t.$$\"\n";
  t += "    mv -f \"$t.$$\" \"$t\"\n";
  t += "    r \"$@\"\n";
  t += "  fi\n";
  t += "  exec \"$t\" \"$o\" \"$@\"\n";
  t += "fi\n";
  // Reached when assimilating, or when the shell survived a failed exec:
  // make (or reuse) a native copy of the image. It is written in a private
  // directory beside its place and renamed there, in a directory that
  // passes z, by its physical path; an existing copy runs only when it
  // passes z itself.
  t += "t=\"${TMPDIR:-${HOME:-.}}/$0\"\n";
  t += "if " + std::string(kNotAssim) + " || [ ! -e \"$t\" ]; then\n";
  t += "  if " + std::string(kNotAssim) + "; then\n";
  t += "    mkdir -p \"${t%/*}\" 2>/dev/null\n";
  t += "    z \"${t%/*}\" && t=$y/${t##*/} && p=$(mktemp -d \"$y/.zav-copy.XXXXXX\") || exit 120\n";
  t += "    trap 'rm -rf \"$p\"' 0\n";
  t += "    cp \"$o\" \"$p/c\" && [ ! -d \"$t\" ] && mv -f \"$p/c\" \"$t\" || exit 120\n";
  t += "    rm -rf \"$p\"\n";
  t += "    o=\"$t\"\n";
  t += "  fi\n";
  AddHeaderWrite("  ", layout.statement, &s);
  t += "  [ -d /Applications ] && dd if=\"$o\" of=\"$o\" bs=8 skip=" +
       macho_skip + "count=" + macho_count + "conv=notrunc 2>/dev/null\n";
  t += "  " + std::string(kAssim) + " && exit 0\n";
  t += "elif z \"${t%/*}\" \"${t##*/}\"; then\n";
  t += "  t=$y/${t##*/}\n";
  t += "else\n";
  t += "  printf \"%s\\n\" \"$0: $t: not left as this user's or root's own file\" >&2\n";
  t += "  exit 120\n";
  t += "fi\n";
  t += "exec \"$t\" \"$@\"\n";
  t += "exit\n";
  *out = std::move(s);
  return true;
}
