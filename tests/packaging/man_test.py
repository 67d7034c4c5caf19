#!/usr/bin/env python3
"""man_test.py BUILD SOURCE VERSION: the man pages render without a warning
and say what the programs' -h and the README say.

Every page: groff -ww, man --warnings, mandoc -Tlint and lexgrog (those of
them that are installed) have nothing to say; it has the manual's sections;
its footer names the project's version. Its EXIT STATUS lists the statuses
of the program's -h text (dropmoat, zavtool) or of the README's paragraph
(dropmoatd, zav, dropmoat-share), code for code and word for word, and its OPTIONS name
every option that -h lists.
"""
import os
import re
import shutil
import subprocess
import sys

build, source, version = sys.argv[1:4]
failures = []

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
            "EXAMPLES", "SEE ALSO"]


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def plain(roff):
    """The text of roff source lines, escapes and font changes removed."""
    text = roff.replace("\\-", "-").replace("\\(en", "-").replace("\\(em", "-")
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\&", "").replace("\\c", "").replace("\\e", "\\")
    text = text.replace("\\|", "").replace("\\ ", " ")
    return " ".join(text.split())


def sections(page):
    """{section name: [source lines]}"""
    found, name = {}, None
    for line in open(page, encoding="utf-8").read().splitlines():
        m = re.match(r'^\.SH\s+"?([^"]*)"?\s*$', line)
        if m:
            name = m.group(1)
            found[name] = []
        elif name:
            found[name].append(line)
    return found


def items(lines):
    """The .TP items of a section: [(tag, text)] as plain text."""
    out, tag, body, state = [], None, [], None
    for line in lines + [".TP"]:
        if line.startswith(".TP") or line.startswith(".PP") or line.startswith(".SH"):
            if tag is not None:
                out.append((tag, plain(" ".join(body))))
            tag, body = None, []
            state = "tag" if line.startswith(".TP") else None
        elif state == "tag":
            tag = plain(re.sub(r"^\.(B|BI|BR|I|IR)\s+", "", line).replace('"', ""))
            state = "body"
        elif state == "body":
            body.append(re.sub(r"^\.(B|I|BR|IR|RB|RI)\s+", "", line))
    return out


def help_statuses(text, heading):
    """'CODE  words' lines after HEADING in a -h text, continuations joined."""
    out, inside = [], False
    for line in text.splitlines():
        if line.strip().lower() == heading:
            inside = True
            continue
        if not inside:
            continue
        m = re.match(r"^  (\d+)\s+(.*)$", line)
        if m:
            out.append([m.group(1), m.group(2)])
        elif line.startswith("    ") and out:
            out[-1][1] += " " + line.strip()
        elif line.strip():
            break
    return [(code, " ".join(words.split())) for code, words in out]


def readme_statuses(program):
    text = " ".join(open(os.path.join(source, "README.md"), encoding="utf-8").read().split())
    m = re.search(r"Exit statuses of `%s`: (.*?)\.(?:\s|$)" % re.escape(program), text)
    if not m:
        fail("README has no paragraph 'Exit statuses of `%s`:'" % program)
        return []
    out = []
    for item in re.split(r";\s+(?=\d+ )", m.group(1).replace("`", "")):
        code, words = item.split(" ", 1)
        out.append((code, words))
    return out


def help_text(args):
    r = run(args)
    return r.stdout + r.stderr


def help_options(text):
    return sorted(set(re.findall(r"^  (--?[A-Za-z][\w-]*)", text, re.M)))


pages = {
    "dropmoatd.8": (readme_statuses("dropmoatd"),
                    help_options(help_text([os.path.join(build, "dropmoatd.elf"), "-h"]))),
    "dropmoat.1": (help_statuses(help_text([os.path.join(build, "dropmoat"), "-h"]), "exit status:"),
                   help_options(help_text([os.path.join(build, "dropmoat"), "-h"]))),
    "zav.1": (readme_statuses("zav"), ["-h", "--help", "--version"]),
    "zavtool.1": (help_statuses(help_text([os.path.join(build, "zavtool"), "-h"]), "exit status:"),
                  ["-h", "--help", "--version"]),
}
# The sharing process is built only where hiredis is.
share = os.path.join(build, "dropmoat-share")
if os.path.exists(share):
    pages["dropmoat-share.8"] = (readme_statuses("dropmoat-share"),
                                 help_options(help_text([share, "-h"])))
for cmd in ["build", "info", "ls", "cat", "addr"]:
    usage = help_text([os.path.join(build, "zavtool"), cmd, "--help"]).splitlines()[0]
    pages["zavtool.1"][1].extend(re.findall(r"\[?(-[a-z])\b", usage))

for name, (statuses, options) in pages.items():
    page = os.path.join(build, "man", name)
    if not os.path.exists(page):
        fail(name + " was not made")
        continue
    r = run(["groff", "-ww", "-man", "-z", page])
    if r.returncode or r.stderr:
        fail("groff -ww on %s: %s" % (name, r.stderr.strip()))
    if shutil.which("man"):
        r = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        if r.returncode or r.stderr:
            fail("man --warnings -l %s: %s" % (name, r.stderr.strip()))
    if shutil.which("mandoc"):
        r = run(["mandoc", "-Tlint", page])
        if r.returncode or r.stdout or r.stderr:
            fail("mandoc -Tlint %s: %s" % (name, (r.stdout + r.stderr).strip()))
    if shutil.which("lexgrog"):
        r = run(["lexgrog", page])
        if r.returncode:
            fail("lexgrog %s: %s" % (name, (r.stdout + r.stderr).strip()))
    found = sections(page)
    missing = [s for s in SECTIONS if s not in found]
    if missing:
        fail("%s lacks the sections %s" % (name, ", ".join(missing)))
        continue
    head = open(page, encoding="utf-8").readline()
    if '"dropmoat %s"' % version not in head:
        fail("%s: the title line does not name dropmoat %s: %s" % (name, version, head.strip()))
    said = [(tag, text) for tag, text in items(found["EXIT STATUS"])]
    if not statuses:
        fail("no exit statuses to compare %s with" % name)
    elif said != statuses:
        fail("%s EXIT STATUS differs from the program's own list:\n  man:  %s\n  list: %s"
             % (name, said, statuses))
    tags = " ".join(tag for tag, _ in items(found["OPTIONS"]))
    for opt in sorted(set(options)):
        if not re.search(r"(^|[ ,(])%s\b" % re.escape(opt), tags):
            fail("%s OPTIONS does not describe %s" % (name, opt))

if failures:
    sys.exit(1)
print("PASS: %d man pages" % len(pages))
