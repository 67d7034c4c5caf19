// Finding a function in the Linux vDSO, the ELF image the kernel maps into
// every process (auxiliary vector entry AT_SYSINFO_EHDR). Read through its
// dynamic section, as a dynamic linker would, every address checked
// against the image's load segment.
#ifndef DROPMOAT_SYS_VDSO_H_
#define DROPMOAT_SYS_VDSO_H_

// The address of the function name (e.g. "__vdso_clock_gettime") in the
// image, or null.
void* VdsoSymbol(const void* image, const char* name);

// The vDSO's clock_gettime, or null: then the system call does it.
typedef int (*SysVdsoClock)(int clock, void* ts);
extern SysVdsoClock g_sys_vdso_clock_gettime;

#endif
