#!/usr/bin/env python3
"""scripts/check-includes on small trees made here, one case a row: what it lets through and
what it refuses, with the file and line it names."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes")

# (case, {path: text}, the line the checker prints for it, or None when the tree passes).
CASES = [
    ("a higher folder includes a lower one", {"host/render/a.cpp": '#include "host/io/b.h"\n', "host/io/b.h": ""},
     None),
    ("a folder includes its own headers", {"host/io/a.cpp": '#include "host/io/b.h"\n', "host/io/b.h": ""}, None),
    ("io includes render", {"host/io/a.cpp": '#include "host/render/b.h"\n', "host/render/b.h": ""},
     "host/io/a.cpp:1: includes host/render/b.h"),
    ("options includes module, the old cycle",
     {"host/options/a.h": '// a preset\n#include "host/module/b.h"\n', "host/module/b.h": ""},
     "host/options/a.h:2: includes host/module/b.h"),
    ("an include beside the file, up the order", {"host/io/a.cpp": '#include "../render/b.h"\n', "host/render/b.h": ""},
     "host/io/a.cpp:1: includes ../render/b.h"),
    ("an include beside the file, in its folder", {"host/preview/a.cpp": '#include "b.h"\n', "host/preview/b.h": ""},
     None),
    ("headers from outside the tree", {"host/io/a.cpp": '#include <vector>\n#include "httplib.h"\n'}, None),
    ("farm includes tools", {"host/farm/a.cpp": '#include "host/tools/b.h"\n', "host/tools/b.h": ""},
     "host/farm/a.cpp:1: includes host/tools/b.h"),
    ("tools includes farm", {"host/tools/a.cpp": '#include "host/farm/b.h"\n', "host/farm/b.h": ""}, None),
    ("the base includes a folder", {"host/workers.cpp": '#include "host/log/notice.h"\n', "host/log/notice.h": ""},
     "host/workers.cpp:1: includes host/log/notice.h"),
    ("the program includes every folder",
     {"host/main.cpp": '#include "host/preview/b.h"\n#include "host/errors.h"\n', "host/preview/b.h": ""}, None),
    ("a lower folder includes a test helper", {"host/io/a.cpp": '#include "tests/support/support.h"\n'},
     "host/io/a.cpp:1: includes tests/support/support.h"),
    ("the host includes the look", {"host/render/a.cpp": '#include "look/look.h"\n', "look/look.h": ""},
     "host/render/a.cpp:1: includes look/look.h"),
    ("the host includes the rules for a parameter's text",
     {"host/module/a.cpp": '#include "core/param_text.h"\n#include "core/letter_case.h"\n', "core/param_text.h": "",
      "core/letter_case.h": ""}, None),
    ("the host includes the toolkit's curves", {"host/module/a.cpp": '#include "core/curves.h"\n', "core/curves.h": ""},
     "host/module/a.cpp:1: includes core/curves.h"),
    ("the host includes the contract", {"host/render/a.cpp": '#include "api/pixels.h"\n', "api/pixels.h": ""}, None),
    ("the look includes the host", {"look/a.cpp": '#include "host/errors.h"\n'}, "look/a.cpp:1: includes host/errors.h"),
    ("core includes the look", {"core/a.cpp": '#include "look/look.h"\n', "look/look.h": ""},
     "core/a.cpp:1: includes look/look.h"),
    ("the look includes core", {"look/a.cpp": '#include "core/color.h"\n', "core/color.h": ""}, None),
    ("a file in no folder of the order", {"host/stray.cpp": ""}, "host/stray.cpp: in no folder of the order"),
    ("a folder not in the order", {"host/extras/a.cpp": ""}, "host/extras/a.cpp: in no folder of the order"),
    ("a folder's library links a higher one",
     {"host/io/CMakeLists.txt": "trellion_host_library(trellion_io\n  SOURCES a.cpp\n  LINKS trellion_render)\n"},
     "host/io/CMakeLists.txt:1: links trellion_render"),
    ("a folder's library links a lower one",
     {"host/render/CMakeLists.txt": "add_library(trellion_render a.cpp)\n"
                                    "target_link_libraries(trellion_render PUBLIC trellion_io trellion_api)\n"},
     None),
    ("a build-order dependency or a comment is no link",
     {"host/io/CMakeLists.txt": "add_dependencies(trellion_io trellion_render)\n"
                                "# target_link_libraries(trellion_io trellion_render)\n"},
     None),
    ("the module's side links the host", {"plugin/CMakeLists.txt": "target_link_libraries(trellion_plugin trellion_io)\n"},
     "plugin/CMakeLists.txt:1: links trellion_io"),
]


def run_checker(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        return subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True, timeout=60)


class CheckIncludes(unittest.TestCase):
    def test_each_case_is_let_through_or_refused_at_its_line(self):
        for case, files, refusal in CASES:
            with self.subTest(case):
                result = run_checker(files)
                if refusal is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(refusal, result.stdout)


if __name__ == "__main__":
    unittest.main()
