#!/usr/bin/env python3
"""karvex-bench on small inputs: Google Benchmark's own flags act as the
library documents them, every sorter registered runs and has its result
checked, a wrong result fails the run and names the sorter, and
bench/report.py makes its tables from the JSON this run wrote.

    python3 tests/bench/bench_smoke.py BUILD/bench/karvex-bench BUILD/bench/karvex-bench-faulty
"""

import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BENCH = FAULTY = None
SMALL = "/n:100000/"  # the bench's smallest size, there for these tests
QUICK = "--benchmark_min_time=0.01"


# A run of the smallest size takes seconds; one that has not ended in this
# time hangs, and the test says which.
RUN_BOUND = 110


def run(*args, bench=None):
    command = [bench or BENCH, *args]
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=RUN_BOUND)
    except subprocess.TimeoutExpired as hung:
        out = (hung.stdout or b"").decode(errors="replace") if isinstance(hung.stdout, bytes) else hung.stdout or ""
        raise AssertionError(f"{' '.join(command)} did not end within {RUN_BOUND} s; its last output:\n"
                             + "\n".join(out.splitlines()[-5:])) from None


def run_json(*args, bench=None):
    """A run that writes its JSON through --benchmark_out, and the data."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "out.json"
        result = run(*args, f"--benchmark_out={out}", bench=bench)
        return result, json.loads(out.read_text()) if out.exists() else None


def sorters(context):
    return [context[k].split(" | ") for k in sorted(context) if k.startswith("sorter_")]


class Flags(unittest.TestCase):
    def test_help_is_google_benchmarks(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        for flag in ("filter", "repetitions", "min_time", "out", "out_format", "context"):
            self.assertIn(f"--benchmark_{flag}=", result.stdout)

    def test_an_unknown_flag_is_refused(self):
        result = run("--benchmark_frobnicate=1")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("unrecognized command-line flag: --benchmark_frobnicate=1", result.stderr)

    def test_filter_selects_sorter_size_and_values(self):
        result = run("--benchmark_list_tests", "--benchmark_filter=^internal::karvex/n:100000/few:1")
        self.assertEqual(result.stdout.split(), ["internal::karvex/n:100000/few:1/manual_time"])

    def test_repetitions_min_time_out_format_and_context(self):
        result, data = run_json("--benchmark_filter=^std::sort/n:100000/few:1", "--benchmark_repetitions=3",
                                "--benchmark_min_time=0.05", "--benchmark_context=pinning=test")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(data["context"]["pinning"], "test")
        rows = [r for r in data["benchmarks"] if r["run_type"] == "iteration"]
        self.assertEqual(len(rows), 3)
        # A sort of 100,000 values in [1, 100] takes well under 50 ms.
        self.assertTrue(all(r["iterations"] > 1 for r in rows), rows)
        aggregates = {r["aggregate_name"] for r in data["benchmarks"] if r["run_type"] == "aggregate"}
        self.assertEqual(aggregates, {"mean", "median", "stddev", "cv"})
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "out.csv"
            result = run("--benchmark_filter=^std::sort/n:100000/few:1", QUICK, f"--benchmark_out={out}",
                         "--benchmark_out_format=csv")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("\nname,iterations,real_time,", out.read_text())


class SmallRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result, cls.data = run_json(f"--benchmark_filter={SMALL}", "--benchmark_repetitions=2", QUICK,
                                        "--benchmark_context=preset=gcc,pinning=all")

    def test_every_sorter_runs_and_is_checked(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        context = self.data["context"]
        for key in ("cores", "karvex_team", "openmp_runtime", "toolchain", "load_avg"):
            self.assertIn(key, context)
        table = sorters(context)
        self.assertEqual([e[0] for e in table][:1], ["std::sort"])
        self.assertEqual([e[0] for e in table if e[2] == "rung"][:1], ["internal::karvex"])
        rows = {}
        for row in self.data["benchmarks"]:
            self.assertFalse(row.get("error_occurred"), row)
            if row["run_type"] == "iteration":
                rows.setdefault(row["run_name"], []).append(row)
        for few in (0, 1):
            depths = set()
            for name, _, kind, *_ in table:
                with self.subTest(sorter=name, few=few):
                    found = rows.get(f"{name}/n:100000/few:{few}/manual_time", [])
                    self.assertEqual(len(found), 2)
                    self.assertTrue(all(r["real_time"] > 0 and r["time_unit"] == "ms" for r in found))
                    if kind == "rung":
                        depths |= {r["depth"] for r in found}
                    else:
                        self.assertNotIn("depth", found[0])
            self.assertEqual(len(depths), 1, depths)

    def test_report_is_made_from_this_runs_json(self):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder)
            (out / "results").mkdir()
            (out / "results" / "gcc-all.json").write_text(json.dumps(self.data))
            report = subprocess.run([sys.executable, str(ROOT / "bench" / "report.py"), "--results",
                                     str(out / "results"), "--out", str(out), "--bench", BENCH],
                                    capture_output=True, text=True, timeout=300)
            self.assertEqual(report.returncode, 0, report.stderr)
            self.assertNotIn("not measured yet", report.stdout)
            results = (out / "RESULTS.md").read_text()
            readme_table = (out / "README-table.md").read_text()
            # Every link of RESULTS.md resolves from its folder.
            for target in re.findall(r"\]\(([^)#]+)", results):
                self.assertTrue((out / target).exists(), target)
        team = self.data["context"]["karvex_team"]
        self.assertIn(f"| sorter | 100k, all cores, team of {team} |", readme_table)
        for name, display, kind, *_ in sorters(self.data["context"]):
            if kind == "peer":
                self.assertIn(f"| {display}", readme_table)


class FailedCheck(unittest.TestCase):
    def test_a_wrong_result_fails_the_run_and_names_the_sorter(self):
        result, data = run_json(f"--benchmark_filter={SMALL}few:0", QUICK, bench=FAULTY)
        self.assertEqual(result.returncode, 1, result.stderr)
        table = sorters(data["context"])
        # The faulty build breaks every peer but the baseline, and adds faulty-depth.
        broken = [e[0] for e in table[1:] if e[2] == "peer"]
        self.assertTrue(broken)
        for name in broken:
            self.assertIn(f"karvex-bench: {name}/n:100000/few:0: {name} left an array that differs from "
                          "std::sort's", result.stderr)
        self.assertRegex(result.stderr, r"faulty-depth left sort_depth \d+, internal::karvex \d+")
        errors = {r["run_name"].split("/")[0] for r in data["benchmarks"] if r.get("error_occurred")}
        self.assertEqual(errors, set(broken) | {"faulty-depth"})
        # No table is made of a run with a failed check.
        with tempfile.TemporaryDirectory() as folder:
            (pathlib.Path(folder) / "gcc-all.json").write_text(json.dumps(data))
            report = subprocess.run([sys.executable, str(ROOT / "bench" / "report.py"), "--results", folder,
                                     "--out", folder], capture_output=True, text=True, timeout=300)
            self.assertFalse((pathlib.Path(folder) / "RESULTS.md").exists())
        self.assertEqual(report.returncode, 1, report.stdout)
        self.assertRegex(report.stderr, r"gcc-all\.json: \S+/n:100000/few:0/manual_time failed: \S+ left ")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: bench_smoke.py BUILD/bench/karvex-bench BUILD/bench/karvex-bench-faulty")
    FAULTY = sys.argv.pop(2)
    BENCH = sys.argv.pop(1)
    unittest.main(verbosity=2)
