#!/usr/bin/env python3
"""The instruction count's path on a small run: bench/instructions.py counts
one single run of the program under callgrind, and bench/report.py makes its
table from the file.  No figure is held: only that every part was found and
that the table shows the build.

    python3 tests/bench/instructions_quick.py KARVEX
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench"))
import report  # noqa: E402

KARVEX = None
# instructions.py bounds each run itself; this is the bound of the whole script.
SCRIPT_LIMIT = 900


# valgrind cannot run a build under a sanitizer, whose shadow memory it does
# not know (the sanitizer presets set this for their tests).
SANITIZED = bool(os.environ.get("KARVEX_E2E_SANITIZED"))


class InstructionCount(unittest.TestCase):
    @unittest.skipIf(SANITIZED, "valgrind does not run a sanitized build")
    @unittest.skipIf(shutil.which("valgrind") is None,
                     "valgrind is not installed (tools/install-packages.sh bench)")
    def test_counts_a_small_run_and_makes_its_table(self):
        with tempfile.TemporaryDirectory(prefix="karvex-instructions-") as folder:
            out = os.path.join(folder, "instructions.json")
            done = subprocess.run(
                [sys.executable, str(ROOT / "bench" / "instructions.py"), "--count", "20000", "--out", out,
                 f"quick={KARVEX}"],
                capture_output=True, text=True, timeout=SCRIPT_LIMIT, check=False)
            self.assertEqual(done.returncode, 0, f"instructions.py failed:\n{done.stdout}{done.stderr}")
            data = json.loads(pathlib.Path(out).read_text(encoding="utf-8"))
        (build,) = data["builds"]
        for part in ("sort", "runtime", "rest"):
            self.assertGreater(build[part], 0, f"no instructions were put to the part '{part}'")
        self.assertEqual(build["total"], build["sort"] + build["runtime"] + build["rest"])
        self.assertEqual(build["total"], sum(build["objects"].values()))
        self.assertGreater(build["depth"], 0, "the run's sort_depth was not read")
        rows = [line for line in report.instructions_table(data).splitlines() if line.startswith("| quick |")]
        self.assertEqual(len(rows), 1, report.instructions_table(data))


if __name__ == "__main__":
    KARVEX = sys.argv.pop(1)
    unittest.main(verbosity=2)
