"""Reads the numbers and structure layouts of Go's standard syscall package.

The package's generated files (zsysnum_*, zerrors_*, ztypes_*) were made
from each system's own headers, by other people, at other times: a second
source for the numbers our system layer carries. Only the small part of Go
those files use is understood here: constant blocks whose values are
literals (possibly wrapped as Errno(...) or Signal(...)) and struct types
made of fixed-size fields.
"""

import os
import re

# Our host names, and the GOOS whose files describe each.
GOOS = {
    "linux": "linux",
    "freebsd": "freebsd",
    "netbsd": "netbsd",
    "openbsd": "openbsd",
    "macos": "darwin",
}

# Hand-written files that also hold numbers we compare: FreeBSD's current
# stat/getdirentries calls are named there (the generated table is older).
EXTRA_FILES = {
    "freebsd": ["syscall_freebsd.go"],
}

_CONST_LINE = re.compile(
    r"^\s*(?:const\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*=\s*"
    r"(?:(?:Errno|Signal)\(\s*(-?(?:0[xX][0-9a-fA-F]+|[0-9]+))\s*\)"
    r"|(-?(?:0[xX][0-9a-fA-F]+|[0-9]+)))\s*(?://.*)?$")


def _strip_block_comments(text):
    return re.sub(r"/\*.*?\*/", "", text, flags=re.S)


def parse_consts(text):
    """Returns {name: int} for every constant with a literal value.

    Constants outside a const block are taken only in the `const X = 1`
    form; inside `const ( ... )` every `X = literal` line counts. Lines
    that are comments (Go's tables keep a few unused calls as comments)
    and constants defined by expressions are skipped.
    """
    consts = {}
    in_block = False
    for line in _strip_block_comments(text).splitlines():
        stripped = line.strip()
        if stripped.startswith("//"):
            continue
        if not in_block:
            if re.match(r"^const\s*\(", stripped):
                in_block = True
                continue
            if not stripped.startswith("const "):
                continue
        elif stripped.startswith(")"):
            in_block = False
            continue
        m = _CONST_LINE.match(stripped)
        if m:
            consts[m.group(1)] = int(m.group(2) or m.group(3), 0)
    return consts


# Sizes (and alignments, the same on amd64) of Go's fixed-size scalars.
_SCALARS = {
    "int8": 1, "uint8": 1, "byte": 1, "bool": 1,
    "int16": 2, "uint16": 2,
    "int32": 4, "uint32": 4, "rune": 4, "float32": 4,
    "int64": 8, "uint64": 8, "int": 8, "uint": 8, "uintptr": 8,
    "float64": 8,
}


class Layout:
    """A struct's size, alignment and field offsets, in bytes."""

    def __init__(self, size, align, offsets):
        self.size = size
        self.align = align
        self.offsets = offsets  # {field name: offset}, in field order


class GoTypeError(Exception):
    pass


def _parse_type_decls(text):
    """Returns ({struct name: [(field, type)]}, {alias name: type})."""
    structs = {}
    aliases = {}
    current = None
    in_group = False
    for raw in _strip_block_comments(text).splitlines():
        line = raw.split("//", 1)[0].strip()
        if not line:
            continue
        if current is not None:
            if line == "}":
                current = None
                continue
            parts = line.split()
            if len(parts) != 2:
                raise GoTypeError("struct field not understood: %r" % raw)
            structs[current].append((parts[0], parts[1]))
            continue
        m = re.match(r"^type\s+([A-Za-z_][A-Za-z0-9_]*)\s+struct\s*\{\s*(\})?$", line)
        if m:
            structs[m.group(1)] = []
            if not m.group(2):
                current = m.group(1)
            continue
        if line == "type (":
            in_group = True
            continue
        if in_group:
            if line == ")":
                in_group = False
                continue
            parts = line.split()
            if len(parts) == 2:
                aliases[parts[0]] = parts[1]
            continue
        m = re.match(r"^type\s+([A-Za-z_][A-Za-z0-9_]*)\s+([A-Za-z_][A-Za-z0-9_]*)$", line)
        if m:
            aliases[m.group(1)] = m.group(2)
    return structs, aliases


def parse_structs(text):
    """Returns {struct name: Layout} laid out as Go does on amd64.

    Go lays out a struct as C does on this processor: each field at the
    next multiple of its alignment, the size rounded up to the largest
    alignment. The generated files spell out C's padding as fields of
    their own, so the offsets are C's.
    """
    fields_of, aliases = _parse_type_decls(text)
    layouts = {}

    def size_align(typ, seen):
        if typ.startswith("*"):
            return 8, 8
        m = re.match(r"^\[([0-9]+)\](.+)$", typ)
        if m:
            size, align = size_align(m.group(2), seen)
            return int(m.group(1)) * size, align
        if typ in _SCALARS:
            return _SCALARS[typ], _SCALARS[typ]
        if typ in aliases:
            return size_align(aliases[typ], seen)
        if typ in fields_of:
            layout = layout_of(typ, seen)
            return layout.size, layout.align
        raise GoTypeError("unknown type %r" % typ)

    def layout_of(name, seen):
        if name in layouts:
            return layouts[name]
        if name in seen:
            raise GoTypeError("struct %s contains itself" % name)
        offset = 0
        max_align = 1
        offsets = {}
        for field, typ in fields_of[name]:
            size, align = size_align(typ, seen | {name})
            offset = (offset + align - 1) // align * align
            offsets[field] = offset
            offset += size
            max_align = max(max_align, align)
        size = (offset + max_align - 1) // max_align * max_align
        layouts[name] = Layout(size, max_align, offsets)
        return layouts[name]

    for name in fields_of:
        layout_of(name, frozenset())
    return layouts


class HostTables:
    """What Go says about one host: constants by name, layouts by type."""

    def __init__(self, host, consts, layouts, files):
        self.host = host
        self.consts = consts        # {name: value}
        self.const_file = {}        # {name: file it came from}
        self.layouts = layouts      # {type: Layout}
        self.files = files


def load_host(go_src, host):
    """Reads Go's amd64 files for HOST (one of GOOS's keys) under go_src,
    the directory that holds syscall/. Raises OSError when one is missing."""
    goos = GOOS[host]
    syscall_dir = os.path.join(go_src, "syscall")
    names = ["zsysnum_%s_amd64.go" % goos, "zerrors_%s_amd64.go" % goos,
             "ztypes_%s_amd64.go" % goos] + EXTRA_FILES.get(host, [])
    consts = {}
    const_file = {}
    layouts = {}
    for name in names:
        with open(os.path.join(syscall_dir, name), encoding="utf-8") as f:
            text = f.read()
        for cname, value in parse_consts(text).items():
            # The first file to define a name wins: the generated tables
            # come before the hand-written file.
            if cname not in consts:
                consts[cname] = value
                const_file[cname] = name
        if name.startswith("ztypes_"):
            layouts = parse_structs(text)
    tables = HostTables(host, consts, layouts, names)
    tables.const_file = const_file
    return tables
