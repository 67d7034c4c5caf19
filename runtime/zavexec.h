// Executing a zav image from this program. The kernel refuses an image
// (ENOEXEC, or ELIBBAD on Linux), so a refused file that begins like one is
// run through a loader in its hyphen form,
//
//     LOADER - IMAGE ARGV[0] ARGV[1] ...
//
// trying /usr/bin/zav, then the loader cache file ".zav-1.10" under
// $TMPDIR, $HOME and "." (unset or empty variables, and directory names too
// long for the path, are skipped), and last /bin/sh IMAGE ARGV[1] ..., which
// runs the image's launcher script. A loader file runs only when it and its
// directory belong to this user or root and nobody else may change them
// (the launcher's own rule for its cache file); it is run through
// /proc/self/fd, so the file checked is the file run.
//
// Contract: nothing here allocates or keeps state; the new argument vector is
// built on the stack, so it may run in the child of vfork.
#ifndef DROPMOAT_RUNTIME_ZAVEXEC_H_
#define DROPMOAT_RUNTIME_ZAVEXEC_H_

#include <cstddef>

// Whether a file whose first n bytes are head is started through a loader:
// the ELF magic, "MZqFpD='" or "pqwhnx='"; not "ZAVDBG='", which only the
// loader itself accepts.
bool IsZavLoadable(const unsigned char* head, size_t n);

// Whether path names a loader rather than a program: "/usr/bin/zav", or a
// base name of ".zav-" followed by nothing but digits and dots (the cache
// file). A program whose executable is a loader was started by it, so the
// kernel's record of the executable is not the program's own image.
bool IsZavLoaderPath(const char* path);

// Room for a loader path: a directory name is skipped when its length plus
// the cache name and the terminating zero would pass this.
constexpr size_t kZavPathMax = 1024;
constexpr int kZavMaxLoaders = 4;

// The loaders tried, in order, into paths; returns how many.
int ZavLoaderPaths(char paths[][kZavPathMax]);

// A descriptor (O_PATH, close-on-exec) of the loader at path when it may
// be run: a regular file, not a symbolic link, executable, owned by the
// effective user or by root and writable by nobody else, in a directory
// owned by them that nobody else may write unless it is sticky; else -1.
int OpenTrustedLoader(const char* path);

using ZavExecFn = int (*)(const char* path, char* const argv[], char* const envp[]);

// Called after exec(path, argv, envp) failed with errno err. When err is
// ENOEXEC or ELIBBAD and path is zav-loadable, runs it as above through
// exec; returns only when every attempt failed, with -1 and errno of the
// last one. Otherwise returns -1 at once with errno err.
int ZavExecFallback(const char* path, char* const argv[], char* const envp[], int err,
                    ZavExecFn exec);

#endif
