// Reading a whole input file (a program, a loader, a zone file, an image)
// with an error that names the file and the failed step.
#ifndef DROPMOAT_IMAGE_READ_FILE_H_
#define DROPMOAT_IMAGE_READ_FILE_H_

#include <string>

// "PATH: cannot open: REASON" or "PATH: read failed: REASON" on failure; a
// directory fails at the read.
bool ReadWholeFile(const std::string& path, std::string* data, std::string* err);

#endif
