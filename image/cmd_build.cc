/*
 * Builds an image from the command line: CmdBuild parses the arguments, reads the program and
 * loader into memory, and lets BuildImage assemble the image there. Only a finished image reaches
 * WriteImage, so a bad option or unreadable input leaves an existing output as it was.
 */
#include "image/cmd_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/builder.h"
#include "image/read_file.h"
#include "image/zip_writer.h"

const char kBuildUsage[] = "usage: zavtool build [-z ZONEDIR] -o IMAGE PROGRAM LOADER\n";

namespace {

// Written under a temporary name and renamed, so that a failed build never
// leaves a half image where the last good one was.
bool WriteImage(const std::string& path, const std::string& image) {
  // A name beside the target keeps both on one file system, which rename requires.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (fd < 0) {
    std::fprintf(stderr, "zavtool build: %s: %s\n", tmp.c_str(), std::strerror(errno));
    return false;
  }
  size_t done = 0;
  // A short write is continued from done: after 4 of 10 bytes, the next call offers the remaining
  // 6.
  while (done < image.size()) {
    ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "zavtool build: %s: write: %s\n", tmp.c_str(), std::strerror(errno));
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // fchmod sets the mode exactly, whereas the one given to open is reduced by the umask. rename
  // comes last, so the target changes only once the mode is set and close has reported no error.
  if (fchmod(fd, 0755) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "zavtool build: %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int CmdBuild(int argc, char** argv) {
  std::string output, zone_dir = kHostZoneDir;
  std::string args[2];
  int nargs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // The following argument is consumed as the value even if it starts with a dash, and a
    // repeated option keeps its last value.
    if ((a == "-o" || a == "-z") && i + 1 < argc) {
      (a == "-o" ? output : zone_dir) = argv[++i];
    } else if (a == "-h" || a == "--help") {
      std::fputs(kBuildUsage, stdout);
      return 0;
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
  if (output.empty() || nargs != 2) {
    std::fputs(kBuildUsage, stderr);
    return 64;
  }
  BuildInputs in;
  in.program_name = args[0];
  in.loader_name = args[1];
  in.zone_dir = zone_dir;
  std::string image, err;
  // The loader is read only after the program was, so err belongs to the first file that failed.
  if (!ReadWholeFile(in.program_name, &in.program, &err) ||
      !ReadWholeFile(in.loader_name, &in.loader, &err)) {
    std::fprintf(stderr, "zavtool build: %s\n", err.c_str());
    return 1;
  }
  ImageLayout layout;
  if (!BuildImage(in, &image, &layout, &err)) {
    std::fprintf(stderr, "zavtool build: %s\n", err.c_str());
    return 1;
  }
  return WriteImage(output, image) ? 0 : 1;
}
