// zavtool build: the command-line side of the image builder.
#ifndef DROPMOAT_IMAGE_CMD_CMD_BUILD_H_
#define DROPMOAT_IMAGE_CMD_CMD_BUILD_H_

// zavtool build [-z ZONEDIR] -o IMAGE PROGRAM LOADER. argv[0] is "build".
// Returns 0 when the image was written, 1 on failure (message on stderr),
// 64 on a usage error.
int CmdBuild(int argc, char** argv);

extern const char kBuildUsage[];

#endif
