#!/usr/bin/env python3
"""The folders of the tree are layers: each may include its own headers and
those of the folders below it, never one above. Two modules (a.h with a.cc,
a file's name without its suffix) may not include each other, nor may a ring
of them: such code is one unit split in two, and it cannot be built, read or
tested one part at a time.

usage: check_layers.py [--allow FILE] ROOT

Reads every #include "..." of the .h .cc .c .S .inc .def files under the
folders of ROOT that have a CMakeLists.txt (build* trees left out). Prints one line per fault, naming
the file, line and include, and exits 1 when there is any. Each line of the
allow file (# starts a comment) names an include that is let through, as
"FILE -> INCLUDED", both from ROOT; an allowed include that is no longer
there gets a note, so that the list is emptied as the tree is mended.
"""
import os
import re
import sys

# Lowest first.
ORDER = [
    "loader",    # the zav loaders: nothing of the tree below them
    "sys",       # the system layer: raw calls, each host's numbers and layouts
    "base",      # the program's own start-up, memory, strings and formatting
    "runtime",   # zip store, symbol tables, zones, the exec of an image
    "log",       # log line output, formatter, line builder, timestamps
    "startup",   # the program's start-up, entry stub and traces
    "iptext",    # the text of an address, for the daemon and the client
    "nft",       # the nf_tables netlink writer and reader
    "datagram",  # the datagram format of the daemon, the client and share
    "daemon",
    "client",
    "share",
    "image",     # zavtool
]
# Folders that may include any other.
FREE = ["tests", "bench"]
SUFFIXES = (".h", ".cc", ".c", ".S", ".inc", ".def")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def Sources(root):
    for top in sorted(os.listdir(root)):
        if top.startswith((".", "build")):
            continue  # build trees (./dev deb copies the sources into one)
        if not os.path.isfile(os.path.join(root, top, "CMakeLists.txt")):
            continue
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SUFFIXES):
                    path = os.path.join(dirpath, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/")


def Includes(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, text in enumerate(f, 1):
            m = INCLUDE.match(text)
            if m:
                yield number, m.group(1)


def Module(path):
    return os.path.splitext(path)[0]


def Check(root, allow):
    faults = []
    files = list(Sources(root))
    known = set(files)
    seen = set()
    # module -> {included module: (file, line, include)}, the first one
    uses = {}
    for rel in files:
        folder = rel.split("/", 1)[0]
        if folder not in ORDER and folder not in FREE:
            faults.append(f"{rel}:1: folder {folder}/ is not in the layer order")
            continue
        for number, inc in Includes(root, rel):
            if inc not in known:
                continue  # a system or generated header (build/include)
            if (rel, inc) in allow:
                seen.add((rel, inc))
                continue
            target = inc.split("/", 1)[0]
            if folder in ORDER and target in ORDER and ORDER.index(target) > ORDER.index(folder):
                faults.append(f'{rel}:{number}: #include "{inc}": {folder}/ may not include '
                              f"{target}/, a layer above it")
            a, b = Module(rel), Module(inc)
            if a != b:
                uses.setdefault(a, {}).setdefault(b, (rel, number, inc))
    faults += Rings(uses)
    notes = [f"note: {rel} -> {inc} is allowed but no longer there: take it off the list"
             for rel, inc in sorted(allow - seen)]
    return faults, notes


def Rings(uses):
    """One fault per ring: per set of modules each of which leads to every
    other through their includes."""
    faults = []
    for ring in Components(uses):
        members = set(ring)
        # The first include inside the ring, then the way back from it.
        a = min(ring)
        b = min(n for n in uses[a] if n in members)
        back = WayBack(uses, members, b, a)
        rel, number, inc = uses[a][b]
        if len(back) == 2:
            faults.append(f'{rel}:{number}: #include "{inc}": {a} and {b} include each other')
        else:
            faults.append(f'{rel}:{number}: #include "{inc}": a ring of modules that include '
                          f'one another: {" -> ".join([a] + back)}')
    return faults


def Components(uses):
    """The strongly connected sets of two modules or more (Tarjan's walk)."""
    index, low, stack, on, found = {}, {}, [], set(), []

    def Visit(m):
        index[m] = low[m] = len(index)
        stack.append(m)
        on.add(m)
        for n in sorted(uses.get(m, {})):
            if n not in index:
                Visit(n)
                low[m] = min(low[m], low[n])
            elif n in on:
                low[m] = min(low[m], index[n])
        if low[m] == index[m]:
            ring = []
            while True:
                n = stack.pop()
                on.discard(n)
                ring.append(n)
                if n == m:
                    break
            if len(ring) > 1:
                found.append(sorted(ring))

    for m in sorted(uses):
        if m not in index:
            Visit(m)
    return sorted(found)


def WayBack(uses, members, start, goal):
    """The shortest way from start to goal inside the ring, both included."""
    came = {start: None}
    todo = [start]
    while todo:
        m = todo.pop(0)
        if m == goal:
            break
        for n in sorted(uses.get(m, {})):
            if n in members and n not in came:
                came[n] = m
                todo.append(n)
    way = [goal]
    while came[way[-1]] is not None:
        way.append(came[way[-1]])
    return way[::-1]


def Allowed(path):
    allow = set()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split(" -> ")
            if len(parts) != 2:
                print(f"{path}:{number}: not FILE -> INCLUDED: {line}", file=sys.stderr)
                sys.exit(2)
            allow.add((parts[0].strip(), parts[1].strip()))
    return allow


def main(argv):
    allow = set()
    args = argv[1:]
    if len(args) == 3 and args[0] == "--allow":
        allow = Allowed(args[1])
        args = args[2:]
    if len(args) != 1:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    faults, notes = Check(args[0], allow)
    for line in faults + notes:
        print(line)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
