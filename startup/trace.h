// The tracing flags --strace and --ftrace, and the hooks they switch on.
#ifndef DROPMOAT_STARTUP_TRACE_H_
#define DROPMOAT_STARTUP_TRACE_H_

// Takes every argument exactly "--strace", then every one exactly "--ftrace",
// out of argv[1..argc) (operands and "--" included), shifting the rest down
// and keeping argv[argc] null. An argument of two more dashes ("----strace")
// stays, handed on as "--strace". Sets *strace / *ftrace when the flag was
// seen; returns the new count.
int TakeTraceFlags(int argc, char** argv, bool* strace, bool* ftrace);

// Function-call trace hooks. The compiler's instrumentation calls enter and
// exit hooks on every function of the daemon's code; they only test these
// pointers, so a program that traces nothing pays a call and a branch.
extern "C" {
extern void (*g_ftrace_enter)(void* fn, void* site);
extern void (*g_ftrace_exit)(void* fn, void* site);
}

// Starts the function-call trace, naming functions from table (SYMT).
void FtraceStart(const void* table);

// System-call trace switch, read by the wrappers of startup/strace.cc.
extern bool g_strace;

#endif
