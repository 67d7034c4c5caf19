// zavtool's store and symbol commands. Each takes the arguments after the
// command's name (argv[0] is the command name) and returns the exit status:
// 0 done, 1 failed (a message on stderr), 64 usage error.
#ifndef DROPMOAT_IMAGE_CMD_COMMANDS_H_
#define DROPMOAT_IMAGE_CMD_COMMANDS_H_

// What every command's help ends with: the exit statuses.
extern const char kExitStatuses[];
// True when the first argument after the command's name is -h or --help.
bool WantsHelp(int argc, char** argv);
// The usage (and the exit statuses) on stdout with status 0 when asked for,
// else the usage on stderr with status 64.
int CmdUsage(const char* usage, bool help);

// zavtool ls IMAGE: the store's entries in archive order.
int CmdLs(int argc, char** argv);
// zavtool cat IMAGE NAME: the raw bytes of one entry on stdout.
int CmdCat(int argc, char** argv);
// zavtool addr [-m] [-t ENTRY] IMAGE ADDR...: the symbol at each address.
int CmdAddr(int argc, char** argv);
// zavtool info IMAGE: every view as a table of regions, and the rule checks.
int CmdInfo(int argc, char** argv);

#endif
