"""How a name in our tables finds its counterpart in Go's syscall package.

Go's tables and ours describe the same kernels, but not always under the
same names, and not always at the same age. Every such case is listed here
by hand, with the reason, so that a difference the checker lets pass is one
somebody looked at.
"""

import re

# Our name -> the name Go gives the same value, on one host. Looked up
# before the name itself: where Go also has our name, it means an older call.
RENAMED = {
    # Linux x86-64 has only the rt_ signal calls; the kernel's own names.
    ("linux", "SYS_SIGACTION"): "SYS_RT_SIGACTION",
    ("linux", "SYS_SIGPROCMASK"): "SYS_RT_SIGPROCMASK",
    ("linux", "SYS_SIGRETURN"): "SYS_RT_SIGRETURN",
    ("linux", "SYS_FSTATAT"): "SYS_NEWFSTATAT",
    ("linux", "SYS_PSELECT"): "SYS_PSELECT6",
    # Go's generated FreeBSD table is from before the 64-bit inode change:
    # its SYS_FSTAT (189) is today's freebsd11_fstat. Go's own code calls
    # the current ones under these unexported names (syscall_freebsd.go).
    ("freebsd", "SYS_FSTAT"): "_SYS_FSTAT_FREEBSD12",
    ("freebsd", "SYS_FSTATAT"): "_SYS_FSTATAT_FREEBSD12",
    ("freebsd", "SYS_GETDIRENTRIES"): "_SYS_GETDIRENTRIES_FREEBSD12",
    ("freebsd", "SYS_STATFS"): "_SYS_STATFS_FREEBSD12",
    ("freebsd", "SYS_FSTATFS"): "_SYS_FSTATFS_FREEBSD12",
    ("freebsd", "SYS_MKNODAT"): "_SYS_MKNODAT_FREEBSD12",
    # NetBSD's sigaction with a caller-supplied trampoline is the only one
    # a new program uses (340); the plain names are compat entries Go skips.
    ("netbsd", "SYS_SIGACTION"): "SYS___SIGACTION_SIGTRAMP",
    # A NetBSD signal handler returns through setcontext (308).
    ("netbsd", "SYS_SIGRETURN"): "SYS_SETCONTEXT",
    ("netbsd", "SYS_PPOLL"): "SYS_POLLTS",
    # macOS: the plain names are the old 32-bit-inode struct stat calls;
    # the 64-bit-inode ones, which a current program uses, carry "64".
    ("macos", "SYS_FSTAT"): "SYS_FSTAT64",
    ("macos", "SYS_FSTATAT"): "SYS_FSTATAT64",
    ("macos", "SYS_STAT"): "SYS_STAT64",
    ("macos", "SYS_LSTAT"): "SYS_LSTAT64",
    ("macos", "SYS_GETDIRENTRIES"): "SYS_GETDIRENTRIES64",
    # 202 is sysctl in macOS's current header, __sysctl in the old one Go
    # read (which also ends at 439: the *at calls, 463 on, are not in it).
    ("macos", "SYS_SYSCTL"): "SYS___SYSCTL",
}

# NetBSD versions a call by appending the release that changed it to the
# kernel's name (__fstat50, __socket30, __wait450). Go's NetBSD generator
# keeps only the calls of versions 30 and 50 and gives them the plain name
# (SYS_FSTAT = 440); the others (__vfork14, __sigprocmask14) it leaves out,
# and its plain SYS_VFORK is the old call. So only a 30 or 50 is dropped.
_NETBSD_VERSIONED = re.compile(r"^SYS___([A-Z0-9_]+?)(30|50)$")

# Values where Go's table is older than the kernels we run on and the
# number itself has since changed: (host, our name) -> (what Go says, what
# the current kernel uses, why). The checker passes these only when both
# sides still say exactly that, so the note cannot go stale silently.
KNOWN_STALE = {
    # OpenBSD moved mmap and the calls that had a pad argument to new
    # numbers without it and retired the old ones; Go's table is older.
    ("openbsd", "SYS_MMAP"): (197, 49, "OpenBSD renumbered mmap without its pad argument"),
    ("openbsd", "SYS_LSEEK"): (199, 166, "OpenBSD renumbered lseek without its pad argument"),
    ("openbsd", "SYS_TRUNCATE"): (200, 167, "OpenBSD renumbered truncate without its pad argument"),
    ("openbsd", "SYS_FTRUNCATE"): (201, 168, "OpenBSD renumbered ftruncate without its pad argument"),
    ("openbsd", "SYS_PREAD"): (173, 169, "OpenBSD renumbered pread without its pad argument"),
    ("openbsd", "SYS_PWRITE"): (174, 170, "OpenBSD renumbered pwrite without its pad argument"),
    # NetBSD gave SCM_CREDS a new number with its wider struct sockcred;
    # Go's table has the old one, now SCM_OCREDS.
    ("netbsd", "SCM_CREDS"): (4, 16, "NetBSD's SCM_CREDS is 0x10 since struct sockcred grew; 4 is the old one"),
}

# Structure layouts. The dump gives them as values named like the
# constants of Go's generated types: SIZEOF_TYPE and OFFSETOF_TYPE_FIELD,
# in capitals. TYPE is one of these, each with the Go type it is compared
# with; a field is matched with Go's whatever the case (BLKSIZE, Blksize).
# Types not here (sigaction, ifconf) Go's package does not describe.
LAYOUT_TYPES = {
    "STAT": "Stat_t",
    "FLOCK_T": "Flock_t",
    "SOCKADDR_UNIX": "RawSockaddrUnix",
    # The kernel's sigset; only NetBSD's Go types declare it.
    "SIGSET": "sigset",
}

# Where Go spells one field differently from host to host, the other
# spellings are tried in turn (lower case).
FIELD_SPELLINGS = {
    "atim": ["atimespec"],
    "mtim": ["mtimespec"],
    "ctim": ["ctimespec"],
    "birthtim": ["birthtimespec", "x__st_birthtim"],
    "ino": ["fileno"],
}


def layout_name(name):
    """For SIZEOF_TYPE: ("size", Go type, None); for OFFSETOF_TYPE_FIELD:
    ("offset", Go type, field); None for any other name."""
    for prefix, kind in (("SIZEOF_", "size"), ("OFFSETOF_", "offset")):
        if not name.startswith(prefix):
            continue
        rest = name[len(prefix):]
        if kind == "size":
            return (kind, LAYOUT_TYPES[rest], None) if rest in LAYOUT_TYPES else None
        # The longest type that leaves a field: FLOCK_T_PID is FLOCK_T's PID.
        for ours in sorted(LAYOUT_TYPES, key=len, reverse=True):
            if rest.startswith(ours + "_") and len(rest) > len(ours) + 1:
                return kind, LAYOUT_TYPES[ours], rest[len(ours) + 1:]
    return None


def field_candidates(field):
    """Go's possible spellings of FIELD, in lower case."""
    field = field.lower()
    return [field] + FIELD_SPELLINGS.get(field, [])


def const_candidates(host, name):
    """The names under which Go may hold our NAME on HOST, in order."""
    out = []
    renamed = RENAMED.get((host, name))
    if renamed:
        out.append(renamed)
    out.append(name)
    # The ztypes files keep some constants unexported (_AT_FDCWD).
    out.append("_" + name)
    if host == "netbsd":
        m = _NETBSD_VERSIONED.match(name)
        if m:
            out.append("SYS_" + m.group(1))
    return out
