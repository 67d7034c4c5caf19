// Finding the program file from the name on the command line.
#pragma once

#include <stddef.h>

#include "loader/lang.h"

typedef struct PathSearcher {
  int os;               // host OS code, for the access test
  const char* name;     // the program name as typed
  const char* syspath;  // colon-separated search list in use
  size_t namelen;
  char path[1024];      // candidate paths; the path found stays here
} PathSearcher;

// The value of NAME in the null-ended environment list, or null.
const char* GetEnv(char** envp, const char* name);

// Returns the path to open, or null when the name is not found. A name
// given literally (preserve-argv0 and hyphen forms) or one holding a "/"
// is opened as it is; others are searched for in PATH (or a default list).
const char* Commandv(PathSearcher* ps, const char* name, const char* pathenv,
                     bool literal);

// Tries every element of ps->syspath; ps->path holds the one accepted.
bool SearchPath(PathSearcher* ps);

// Builds element + "/" + name in ps->path and tests it for execute access.
bool AccessCommand(PathSearcher* ps, const char* element, size_t len);
