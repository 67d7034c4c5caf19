#!/usr/bin/env python3
"""check_layers.py on small trees made for each case: what it must find, with
the line it must print, and what it must let through."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# Every case starts from this tree: each folder includes only itself and the
# folders below it, and includes of system and generated headers are there
# to be passed over.
BASE = {
    "runtime/tz.h": "#include <time.h>\n",
    "runtime/tz.cc": '#include "runtime/tz.h"\n',
    "log/log.h": '#include "runtime/tz.h"\n',
    "log/log.cc": '#include "log/log.h"\n#include "dropmoat/version.h"\n',
    "daemon/main.cc": '#include "log/log.h"\n#include "daemon/opts.h"\n#include "runtime/tz.h"\n',
    "daemon/opts.h": "",
    "daemon/opts.cc": '#include "daemon/opts.h"\n',
    "tests/log_test.cc": '#include "daemon/opts.h"\n#include "log/log.h"\n',
}


def Run(files, allow=None):
    with tempfile.TemporaryDirectory() as root:
        tree = dict(BASE)
        tree.update(files)
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            cmake = os.path.join(root, rel.split("/")[0], "CMakeLists.txt")
            open(cmake, "a").close()
        args = [sys.executable, CHECK]
        if allow is not None:
            with open(os.path.join(root, "allow.txt"), "w") as f:
                f.write(allow)
            args += ["--allow", os.path.join(root, "allow.txt")]
        r = subprocess.run(args + [root], capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the base tree", {}, None, 0, []),
            ("an include that runs back up",
             {"runtime/tz.cc": '#include "runtime/tz.h"\n\n#include "daemon/opts.h"\n'}, None, 1,
             ['runtime/tz.cc:3: #include "daemon/opts.h": runtime/ may not include daemon/, '
              "a layer above it"]),
            ("an include back up that also closes a ring",
             {"runtime/tz.cc": '#include "log/log.h"\n'}, None, 1,
             ['runtime/tz.cc:1: #include "log/log.h": runtime/ may not include log/, '
              "a layer above it",
              'log/log.h:1: #include "runtime/tz.h": log/log and runtime/tz include each other']),
            ("a header including one above it",
             {"log/log.h": '#include "daemon/opts.h"\n'}, None, 1,
             ['log/log.h:1: #include "daemon/opts.h": log/ may not include daemon/, '
              "a layer above it"]),
            ("two modules that include each other",
             {"daemon/ban.h": "", "daemon/ban.cc": '#include "daemon/opts.h"\n',
              "daemon/opts.cc": '#include "daemon/opts.h"\n#include "daemon/ban.h"\n'}, None, 1,
             ['daemon/ban.cc:1: #include "daemon/opts.h": daemon/ban and daemon/opts '
              "include each other"]),
            ("two headers that include each other",
             {"log/a.h": '#include "log/b.h"\n', "log/b.h": '#include "log/a.h"\n'}, None, 1,
             ['log/a.h:1: #include "log/b.h": log/a and log/b include each other']),
            ("a ring of three",
             {"log/a.h": '#include "log/b.h"\n', "log/b.h": '#include "log/c.h"\n',
              "log/c.h": "", "log/c.cc": '#include "log/a.h"\n'}, None, 1,
             ['log/a.h:1: #include "log/b.h": a ring of modules that include one another: '
              "log/a -> log/b -> log/c -> log/a"]),
            ("a ring inside tests/ too",
             {"tests/a.h": '#include "tests/b.h"\n', "tests/b.h": '#include "tests/a.h"\n'},
             None, 1, ['tests/a.h:1: #include "tests/b.h": tests/a and tests/b include each other']),
            ("a folder the order does not know",
             {"extra/x.cc": '#include "log/log.h"\n'}, None, 1,
             ["extra/x.cc:1: folder extra/ is not in the layer order"]),
            ("an allowed pair",
             {"log/a.h": '#include "log/b.h"\n', "log/b.h": '#include "log/a.h"\n'},
             "# being emptied\nlog/b.h -> log/a.h\n", 0, []),
            ("an allowed include that is gone", {}, "log/b.h -> log/a.h  # mended\n", 0,
             ["note: log/b.h -> log/a.h is allowed but no longer there: take it off the list"]),
        ]
        for name, files, allow, rc, out in cases:
            with self.subTest(name):
                self.assertEqual(Run(files, allow), (rc, out))

    def test_a_malformed_allow_line_is_refused(self):
        rc, _ = Run({}, "log/b.h log/a.h\n")
        self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
