// sys_tables_dump: every number the system layer's host tables hold, one
// line each, "HOST NAME VALUE" (HOST linux, freebsd, netbsd, openbsd or
// macos; NAME as Go's syscall package spells it; VALUE decimal), for the
// check against a second source. Built as build/tests/sys/sys_tables_dump.
// Calls the host has not (-1 in a table) are left out; the structure
// layouts are printed as offsets named SIZEOF_/OFFSETOF_ like Go's
// generated types, where the check can find them.
#include <stdio.h>

#include "sys/table.h"

namespace {

void Values(const char* host, const SysValues& v) {
  for (int i = 0; i < v.count; ++i) {
    if (v.rows[i].host == -1) continue;
    printf("%s %s %ld\n", host, v.rows[i].name, v.rows[i].host);
  }
}

void Layout(const char* host, const char* what, int value) {
  if (value >= 0) printf("%s %s %d\n", host, what, value);
}

void Dump(const SysTable& t) {
  const char* h = t.name;
  for (int i = 0; i < t.number_count; ++i) {
    if (t.numbers[i].number >= 0) printf("%s %s %ld\n", h, t.numbers[i].name, t.numbers[i].number);
  }
  const SysValues* all[] = {&t.errnos,    &t.signals,   &t.open_flags, &t.at_flags,
                            &t.fcntl_cmds, &t.msg_flags, &t.sa_flags,   &t.map_flags,
                            &t.families,  &t.sock_flags, &t.socket_options, &t.clocks,
                            &t.constants};
  for (const SysValues* v : all) Values(h, *v);
  Layout(h, "SIZEOF_STAT", t.stat.size);
  Layout(h, "OFFSETOF_STAT_DEV", t.stat.dev);
  Layout(h, "OFFSETOF_STAT_INO", t.stat.ino);
  Layout(h, "OFFSETOF_STAT_NLINK", t.stat.nlink);
  Layout(h, "OFFSETOF_STAT_MODE", t.stat.mode);
  Layout(h, "OFFSETOF_STAT_UID", t.stat.uid);
  Layout(h, "OFFSETOF_STAT_GID", t.stat.gid);
  Layout(h, "OFFSETOF_STAT_RDEV", t.stat.rdev);
  Layout(h, "OFFSETOF_STAT_ATIM", t.stat.atim);
  Layout(h, "OFFSETOF_STAT_MTIM", t.stat.mtim);
  Layout(h, "OFFSETOF_STAT_CTIM", t.stat.ctim);
  Layout(h, "OFFSETOF_STAT_SIZE", t.stat.st_size);
  Layout(h, "OFFSETOF_STAT_BLOCKS", t.stat.blocks);
  Layout(h, "OFFSETOF_STAT_BLKSIZE", t.stat.blksize);
  Layout(h, "SIZEOF_FLOCK_T", t.flock.size);
  Layout(h, "OFFSETOF_FLOCK_T_TYPE", t.flock.type);
  Layout(h, "OFFSETOF_FLOCK_T_WHENCE", t.flock.whence);
  Layout(h, "OFFSETOF_FLOCK_T_START", t.flock.start);
  Layout(h, "OFFSETOF_FLOCK_T_LEN", t.flock.len);
  Layout(h, "OFFSETOF_FLOCK_T_PID", t.flock.pid);
  Layout(h, "SIZEOF_SIGACTION", t.sigaction.size);
  Layout(h, "OFFSETOF_SIGACTION_TRAMP", t.sigaction.tramp);
  Layout(h, "OFFSETOF_SIGACTION_MASK", t.sigaction.mask);
  Layout(h, "OFFSETOF_SIGACTION_FLAGS", t.sigaction.flags);
  Layout(h, "SIZEOF_SIGSET", t.sigset_bytes);
  Layout(h, "SIZEOF_SOCKADDR_UNIX", t.sockaddr_un_size);
  Layout(h, "SIZEOF_IFCONF", t.ifconf_size);
}

}  // namespace

int main() {
  const SysHost hosts[] = {SysHost::kLinux, SysHost::kFreebsd, SysHost::kNetbsd,
                           SysHost::kOpenbsd, SysHost::kMacos};
  for (SysHost host : hosts) Dump(TableOf(host));
  return 0;
}
