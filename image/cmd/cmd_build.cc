/*
 * Turns a command line into an image file. CmdBuild parses the options, settles where the output
 * may go, reads the named inputs into a BuildInputs, has BuildImage assemble the image in memory
 * and hands the result to WriteImage. The output checks run before any input is read, and nothing
 * is written until the whole image exists, so a failure up to that point leaves the old image
 * untouched. OutputTarget supplies the path that WriteImage renames over, which for a link is the
 * file behind it.
 */
#include "image/cmd/cmd_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "image/build/builder.h"
#include "image/cmd/commands.h"
#include "image/io/le_bytes.h"
#include "image/io/read_file.h"
#include "image/build/zip_writer.h"

const char kBuildUsage[] =
    "usage: zavtool build [-z ZONEDIR] [--arm64 PROGRAM --arm64-loader LOADER\n"
    "                     [--apple-source SOURCE]] -o IMAGE PROGRAM LOADER\n"
    "\n"
    "Writes the image IMAGE from the static x86-64 PROGRAM, the x86-64 LOADER and\n"
    "the zone files under ZONEDIR (default /usr/share/zoneinfo). With --arm64 the\n"
    "image also carries the static aarch64 PROGRAM and, for the launcher, the\n"
    "aarch64 LOADER and the C SOURCE of the loader for macOS on Apple silicon.\n"
    "IMAGE must name neither input nor any other file given, and be a regular\n"
    "file (or a link to one) or nothing.\n";

namespace {

// Where the image goes: PATH itself when nothing or a regular file is there,
// the file a symbolic link names when that is a regular file. Anything else
// (a directory, a FIFO, a device, a link to one or to nothing) is refused:
// renaming the image over it would turn it into a regular file.
bool OutputTarget(const std::string& path, std::string* target) {
  struct stat st;
  // lstat looks at the link itself. With stat, a link to nothing would give ENOENT and pass for a
  // free name.
  if (lstat(path.c_str(), &st) != 0) {
    // Only ENOENT means that the name is free; other errors, such as a directory that may not be
    // searched, are reported.
    if (errno == ENOENT) {
      *target = path;
      return true;
    }
    std::fprintf(stderr, "zavtool build: %s: cannot stat: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    *target = path;
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    // The resolved path becomes the target, so the rename replaces the file and the link stays a
    // link. For a link to nothing realpath returns null and kind keeps "no file" for the message.
    char* resolved = realpath(path.c_str(), nullptr);
    const char* kind = "no file";
    bool regular = false;
    if (resolved != nullptr && stat(resolved, &st) == 0) {
      kind = FileKind(st.st_mode);
      regular = S_ISREG(st.st_mode);
      if (regular) *target = resolved;
    }
    std::free(resolved);
    if (regular) return true;
    std::fprintf(stderr, "zavtool build: %s: is a symbolic link to %s; expected a regular file to replace, or no file\n",
                 path.c_str(), kind);
    return false;
  }
  std::fprintf(stderr, "zavtool build: %s: is %s; expected a regular file to replace, or no file\n", path.c_str(),
               FileKind(st.st_mode));
  return false;
}

// Written under a fresh temporary name beside the target and renamed, so
// that a failed build never leaves a half image where the last good one was
// and nothing already at the temporary name is followed or overwritten.
bool WriteImage(const std::string& path, const std::string& image) {
  // The temporary file is a sibling of the target because rename cannot cross file systems.
  // mkostemp fills in the X's inside tmp itself, so tmp then holds the real name for the messages,
  // unlink and rename.
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "zavtool build: %s.XXXXXX: cannot create (the temporary file for %s): %s\n",
                 path.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  std::string failed;  // the step that failed
  size_t done = 0;
  // write may take fewer bytes than offered: of 10 bytes with 4 taken, the next round offers the 6
  // from offset 4. An interrupted call is repeated with done unchanged.
  while (done < image.size()) {
    ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so one is supplied for the message.
      if (n == 0) errno = EIO;
      failed = "write failed at offset " + HexString(done);
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkostemp creates the file readable and writable by its owner only. fchmod makes it executable
  // for everyone, and unlike a mode given at creation it is not cut down by the umask.
  if (failed.empty() && fchmod(fd, 0755) != 0) failed = "cannot set mode 0755";
  // Kept before close, which may overwrite errno and so hide the reason of the earlier failure.
  int saved = errno;
  // The descriptor is closed on success and failure alike. A close error counts too, as some file
  // systems report a failed write only here, but it does not displace an earlier failure.
  if (close(fd) != 0 && failed.empty()) {
    failed = "close failed";
    saved = errno;
  }
  if (!failed.empty()) {
    std::fprintf(stderr, "zavtool build: %s: %s: %s\n", tmp.c_str(), failed.c_str(), std::strerror(saved));
    unlink(tmp.c_str());
    return false;
  }
  // The step that makes the image visible: the name leads to the old file until rename succeeds,
  // and to the complete new one afterwards.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "zavtool build: %s: cannot rename to %s: %s\n", tmp.c_str(), path.c_str(),
                 std::strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// An output that names one of the inputs would replace it with the image.
bool OutputIsAnInput(const std::string& output, const BuildInputs& in) {
  struct stat out;
  // stat follows links, so an output that is a link to an input is caught as well.
  if (stat(output.c_str(), &out) != 0) return false;  // a new file
  const std::pair<const char*, const std::string*> inputs[] = {
      {"program", &in.program_name},
      {"loader", &in.loader_name},
      {"aarch64 program", &in.aarch64_program_name},
      {"aarch64 loader", &in.aarch64_loader_name},
      {"Apple-silicon source", &in.apple_source_name}};
  for (const auto& [role, name] : inputs) {
    struct stat st;
    if (name->empty() || stat(name->c_str(), &st) != 0) continue;  // reading it reports why
    // Device and inode together identify a file, so "prog", "./prog" and a hard link to it all
    // compare equal where their spellings differ.
    if (out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
      std::fprintf(stderr,
                   "zavtool build: %s: is the same file as the %s %s; expected an output that names no input\n",
                   output.c_str(), role, name->c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

int CmdBuild(int argc, char** argv) {
  std::string output, zone_dir = kHostZoneDir, aarch64, aarch64_loader, apple;
  std::string args[2];
  int nargs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes an argument maps to the string it fills; null means anything else. The
    // next argument is taken whatever it looks like, so "-o -h" names the output "-h", and a
    // repeated option keeps its last value.
    std::string* value = a == "-o"               ? &output
                         : a == "-z"             ? &zone_dir
                         : a == "--arm64"        ? &aarch64
                         : a == "--arm64-loader" ? &aarch64_loader
                         : a == "--apple-source" ? &apple
                                                 : nullptr;
    if (value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zavtool build: option %s: expected an argument\n%s", a.c_str(), kBuildUsage);
        return 64;
      }
      *value = argv[++i];
    } else if (a == "-h" || a == "--help") {
      return CmdUsage(kBuildUsage, true);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "zavtool build: unknown option %s\n%s", a.c_str(), kBuildUsage);
      return 64;
    } else if (nargs < 2) {
      args[nargs++] = a;
    } else {
      std::fprintf(stderr, "zavtool build: too many arguments\n%s", kBuildUsage);
      return 64;
    }
  }
  // An empty output covers both a missing -o and an empty name given to it.
  if (output.empty() || nargs != 2) {
    std::fputs(kBuildUsage, stderr);
    return 64;
  }
  BuildInputs in;
  in.program_name = args[0];
  in.loader_name = args[1];
  in.zone_dir = zone_dir;
  in.aarch64_program_name = aarch64;
  in.aarch64_loader_name = aarch64_loader;
  in.apple_source_name = apple;
  std::string target;
  // Both checks print their own message. They come before the reads, so a refused output costs no
  // work.
  if (OutputIsAnInput(output, in) || !OutputTarget(output, &target)) return 1;
  std::string image, err;
  // The chain stops at the first failure, so err describes that one file. An optional input that
  // was not named is skipped and its bytes stay empty.
  if (!ReadWholeFile(in.program_name, &in.program, &err) ||
      !ReadWholeFile(in.loader_name, &in.loader, &err) ||
      (!aarch64.empty() && !ReadWholeFile(aarch64, &in.aarch64_program, &err)) ||
      (!aarch64_loader.empty() && !ReadWholeFile(aarch64_loader, &in.aarch64_loader, &err)) ||
      (!apple.empty() && !ReadWholeFile(apple, &in.apple_source, &err))) {
    std::fprintf(stderr, "zavtool build: %s\n", err.c_str());
    return 1;
  }
  ImageLayout layout;
  if (!BuildImage(in, &image, &layout, &err)) {
    std::fprintf(stderr, "zavtool build: %s\n", err.c_str());
    return 1;
  }
  return WriteImage(target, image) ? 0 : 1;
}
