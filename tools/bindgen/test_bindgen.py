"""Tests of the binding generator as the build runs it.

Environment: BINDGEN (the generator), BINDGEN_BAD_TABLES (folder of bad
tables, each group of files named alike, one carrying "# expect: LINE TEXT"),
BINDGEN_TABLES (a folder of good tables).
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BINDGEN = os.environ["BINDGEN"]
BAD = os.environ["BINDGEN_BAD_TABLES"]
GOOD = os.environ["BINDGEN_TABLES"]


def run(out, *args):
    return subprocess.run([sys.executable, BINDGEN, "--out", out, *args], capture_output=True, text=True)


class BadTables(unittest.TestCase):
    def test_each_fails_with_file_and_line(self):
        groups = {}
        for path in sorted(glob.glob(os.path.join(BAD, "*.tbl")) + glob.glob(os.path.join(BAD, "*.set"))):
            groups.setdefault(os.path.basename(path).rsplit(".", 1)[0], []).append(path)
        self.assertTrue(groups)
        for stem, paths in groups.items():
            with self.subTest(stem):
                expected = None
                for path in paths:
                    with open(path, encoding="utf-8") as f:
                        first = f.readline()
                    if first.startswith("# expect: "):
                        line, text = first[len("# expect: "):].strip().split(" ", 1)
                        expected = f"{path}:{line}: {text}\n"
                self.assertIsNotNone(expected, "a bad table names its error")
                with tempfile.TemporaryDirectory() as out:
                    result = run(out, *paths)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, expected)
                    self.assertEqual(os.listdir(out), [], "a failed run writes nothing")


class BaseInALaterTable(unittest.TestCase):
    def write(self, folder, name, text):
        path = os.path.join(folder, name + ".tbl")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"module {name}\n" + text)
        return path

    def test_derived_class_read_before_its_base(self):
        with tempfile.TemporaryDirectory() as work:
            base = self.write(work, "B", "class TXMLBase : TXMLNode\n  attr  profile  text\n")
            good = self.write(work, "A", "class TXMLDerived : TXMLBase\n  attr  sid  text\n")
            result = run(os.path.join(work, "out"), good, base)
            self.assertEqual(result.returncode, 0, result.stderr)

            clash = self.write(work, "A", "class TXMLDerived : TXMLBase\n  attr  PROFILE  text\n")
            result = run(os.path.join(work, "out2"), clash, base)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr, f"{clash}:3: properties Profile and PROFILE of TXMLDerived "
                                            "differ only in letter case\n")


class Incremental(unittest.TestCase):
    def test_only_changed_outputs_are_rewritten(self):
        with tempfile.TemporaryDirectory() as work:
            tables = os.path.join(work, "tables")
            shutil.copytree(GOOD, tables)
            out = os.path.join(work, "out")
            paths = sorted(glob.glob(os.path.join(tables, "*.tbl")) + glob.glob(os.path.join(tables, "*.set")))
            args = ["--interfaces", "Interfaces.h", "--index", "Index:Classes", "--dict",
                    os.path.join(out, "names.dict"), "--", *paths]
            self.assertEqual(run(out, *args).returncode, 0)
            old = 1_000_000_000
            for name in os.listdir(out):
                os.utime(os.path.join(out, name), (old, old))

            # An edit that changes nothing generated rewrites nothing.
            param = next(p for p in paths if p.endswith(".Param.tbl"))
            with open(param, "a", encoding="utf-8") as f:
                f.write("# a comment\n")
            self.assertEqual(run(out, *args).returncode, 0)
            self.assertEqual([n for n in os.listdir(out) if os.stat(os.path.join(out, n)).st_mtime != old], [])

            # A new property rewrites its module only.
            with open(param, encoding="utf-8") as f:
                text = f.read()
            with open(param, "w", encoding="utf-8") as f:
                f.write(text.replace("  attr  type      text\n", "  attr  type      text\n  attr  count     Int64\n"))
            self.assertEqual(run(out, *args).returncode, 0)
            changed = sorted(n for n in os.listdir(out) if os.stat(os.path.join(out, n)).st_mtime != old)
            self.assertEqual(changed, ["Karvona.DAE.Schema.Param.cpp", "Karvona.DAE.Schema.Param.h"])


class Units(unittest.TestCase):
    def test_modules_are_grouped_in_table_order(self):
        with tempfile.TemporaryDirectory() as work:
            paths = []
            for name in ("M1", "M2", "M3"):
                path = os.path.join(work, name + ".tbl")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(f"module {name}\nclass TXML{name} : TXMLNode\n  attr  sid  text\n")
                paths.append(path)
            out = os.path.join(work, "out")
            result = run(out, "--prefix", "gen", "--unit-size", "2", "--", paths[2], paths[0], paths[1])
            self.assertEqual(result.returncode, 0, result.stderr)
            units = {}
            for name in sorted(n for n in os.listdir(out) if n.startswith("BindingUnit")):
                with open(os.path.join(out, name), encoding="utf-8") as f:
                    units[name] = [line for line in f.read().splitlines() if line.startswith("#include")]
            self.assertEqual(units, {
                "BindingUnit1.cpp": ['#include "gen/M3.cpp"', '#include "gen/M1.cpp"'],
                "BindingUnit2.cpp": ['#include "gen/M2.cpp"'],
            })
            with open(os.path.join(out, "M1.h"), encoding="utf-8") as f:
                self.assertIn('#include "platform/xml/XMLNode.h"', f.read(), "headers include the light layer")


if __name__ == "__main__":
    unittest.main()
