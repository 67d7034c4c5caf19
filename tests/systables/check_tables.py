#!/usr/bin/env python3
"""Compares the system layer's per-host tables with Go's syscall package.

usage: check_tables.py [--go-src DIR] (--dump FILE | --program PATH)

The dump (what sys_tables_dump prints) has one value a line,
"HOST NAME VALUE": HOST is linux, freebsd, netbsd, openbsd or macos; NAME
is spelled as Go's syscall package spells it (SYS_READ, EAGAIN, O_CREAT);
VALUE is decimal. Structure layouts come as SIZEOF_TYPE and
OFFSETOF_TYPE_FIELD (SIZEOF_STAT, OFFSETOF_FLOCK_T_PID), which are compared
with the layout of Go's type. Blank lines and lines starting with # are
ignored.

Every value is looked up in Go's amd64 tables for that host (names.py says
where our names and Go's part). A value that differs fails, naming both
numbers and both sources; a value Go has no counterpart for is listed as
coming from one source only, which is not a failure.

Exit status: 0 all agree, 1 a difference or a malformed dump, 77 skipped
(no Go sources, or no dump program yet), with the reason on stdout.
"""

import argparse
import os
import subprocess
import sys

# The modules beside this file; no bytecode is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gosyscall  # noqa: E402
import names  # noqa: E402

SKIP = 77
GO_SRC = "/usr/share/go-1.19/src"


class DumpError(Exception):
    pass


class Entry:
    def __init__(self, line, host, name, value):
        self.line = line      # line number in the dump
        self.host = host
        self.name = name
        self.value = value

    def label(self):
        return "%s %s" % (self.host, self.name)


def parse_dump(text):
    """Returns the dump's entries; raises DumpError on a malformed line or
    on one name given two different values."""
    entries = []
    seen = {}
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        parts = line.split()
        if len(parts) != 3:
            raise DumpError("line %d: not HOST NAME VALUE: %r" % (number, raw))
        host, name, value = parts
        if host not in gosyscall.GOOS:
            raise DumpError("line %d: unknown host %r" % (number, host))
        try:
            number_value = int(value, 10)
        except ValueError:
            raise DumpError("line %d: value %r is not a decimal number" % (number, value))
        key = (host, name)
        if key in seen:
            if seen[key].value != number_value:
                raise DumpError("line %d: %s is %d here but %d on line %d" % (
                    number, name, number_value, seen[key].value, seen[key].line))
            continue
        entry = Entry(number, host, name, number_value)
        seen[key] = entry
        entries.append(entry)
    return entries


class Report:
    def __init__(self):
        self.agree = []       # (entry, where Go has it)
        self.one_source = []  # entry
        self.known = []       # (entry, note)
        self.differ = []      # message


def _go_const(tables, entry):
    """(value, where) for ENTRY's constant in Go, or None."""
    for candidate in names.const_candidates(entry.host, entry.name):
        if candidate in tables.consts:
            return tables.consts[candidate], "%s (%s)" % (
                tables.const_file[candidate], candidate)
    return None


def _go_layout(tables, entry, named):
    """(value, where) for the size or offset NAMED (names.layout_name's
    answer for ENTRY) in Go, or None."""
    kind, type_name, field = named
    ztypes = "ztypes_%s_amd64.go" % gosyscall.GOOS[entry.host]
    layout = tables.layouts.get(type_name)
    if layout is None:
        return None
    if kind == "size":
        return layout.size, "%s (%s, size as Go lays it out)" % (ztypes, type_name)
    by_lower = {go.lower(): go for go in layout.offsets}
    for candidate in names.field_candidates(field):
        if candidate in by_lower:
            go = by_lower[candidate]
            return layout.offsets[go], "%s (%s.%s, offset as Go lays it out)" % (
                ztypes, type_name, go)
    return None


def _differs(entry, value, where):
    text = "%s: sys_tables_dump says %d, Go's %s says %d" % (
        entry.label(), entry.value, where, value)
    if entry.value % (1 << 32) == value % (1 << 32):
        text += " (the same low 32 bits: one side is sign-extended)"
    return text


def compare(entries, tables_by_host):
    report = Report()
    for entry in entries:
        tables = tables_by_host[entry.host]
        named = names.layout_name(entry.name)
        if named:
            found = _go_layout(tables, entry, named)
        else:
            found = _go_const(tables, entry)
        if found is None:
            report.one_source.append(entry)
            continue
        value, where = found
        stale = names.KNOWN_STALE.get((entry.host, entry.name))
        if stale:
            go_value, current, why = stale
            if value != go_value:
                report.differ.append(
                    "%s: names.py expects Go's %s to say %d (%s), but it says %d: "
                    "the note is out of date" % (entry.label(), where, go_value, why, value))
            elif entry.value != current:
                report.differ.append(
                    "%s: sys_tables_dump says %d, the current kernel's number is %d (%s; "
                    "Go's %s still says %d)" % (entry.label(), entry.value, current, why,
                                               where, value))
            else:
                report.known.append((entry, "ours %d, Go's %s %d: %s" % (
                    entry.value, where, value, why)))
            continue
        if value == entry.value:
            report.agree.append((entry, where))
        else:
            report.differ.append(_differs(entry, value, where))
    return report


def print_report(report, source, go_dir, out):
    total = len(report.agree) + len(report.one_source) + len(report.known) + len(report.differ)
    out.write("systables: %d values from %s against Go's %s\n" % (total, source, go_dir))
    out.write("agree with Go: %d\n" % len(report.agree))
    out.write("one source only (Go has no counterpart): %d\n" % len(report.one_source))
    for entry in report.one_source:
        out.write("  %s = %d\n" % (entry.label(), entry.value))
    out.write("known differences (Go's table is older): %d\n" % len(report.known))
    for entry, note in report.known:
        out.write("  %s: %s\n" % (entry.label(), note))
    out.write("DIFFER: %d\n" % len(report.differ))
    for text in report.differ:
        out.write("  %s\n" % text)


def load_go(go_src, hosts):
    return {host: gosyscall.load_host(go_src, host) for host in hosts}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--go-src", default=GO_SRC,
                        help="directory holding Go's syscall/ (default %s)" % GO_SRC)
    what = parser.add_mutually_exclusive_group(required=True)
    what.add_argument("--dump", help="a file holding the dump")
    what.add_argument("--program", help="the dump program to run")
    args = parser.parse_args(argv)

    syscall_dir = os.path.join(args.go_src, "syscall")
    if not os.path.isfile(os.path.join(syscall_dir, "zsysnum_linux_amd64.go")):
        print("SKIP: Go's syscall sources are not in %s (Debian's golang-1.19-src; "
              "./dev install-deps installs it)" % syscall_dir)
        return SKIP
    if args.program is not None:
        if not args.program or not os.access(args.program, os.X_OK):
            print("SKIP: the dump program sys_tables_dump is not built%s" % (
                " (%s)" % args.program if args.program else ""))
            return SKIP
        run = subprocess.run([args.program], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        if run.returncode != 0:
            print("FAIL: %s exited with %d: %s" % (
                args.program, run.returncode, run.stderr.decode(errors="replace").strip()))
            return 1
        text = run.stdout.decode("utf-8", errors="replace")
        source = os.path.basename(args.program)
    else:
        with open(args.dump, encoding="utf-8") as f:
            text = f.read()
        source = args.dump

    try:
        entries = parse_dump(text)
    except DumpError as e:
        print("FAIL: the dump from %s is malformed: %s" % (source, e))
        return 1
    if not entries:
        print("FAIL: the dump from %s holds no values" % source)
        return 1
    try:
        tables = load_go(args.go_src, sorted({e.host for e in entries}))
    except (OSError, gosyscall.GoTypeError) as e:
        print("FAIL: Go's tables in %s could not be read: %s" % (syscall_dir, e))
        return 1
    report = compare(entries, tables)
    print_report(report, source, syscall_dir, sys.stdout)
    return 1 if report.differ else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
