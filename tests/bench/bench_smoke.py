#!/usr/bin/env python3
"""karvex-bench's arguments, a quick run whose every result is checked, and
the quick pass of bench/measure.sh.

    python3 tests/bench/bench_smoke.py BUILD/bench/karvex-bench BUILD/bench/karvex-bench-faulty

--help ends with status 0 and lists Google Benchmark's flags; each malformed
or unknown argument ends with one line on standard error and status 2, never
an abort (Google Benchmark words the line of a filter that matches nothing or
does not compile).  --benchmark_repetitions sets the repetitions, over the
bench's default.  A run on both kinds of values at 50,000 elements and one
more than the task threshold (the probes start above it) writes JSON whose
context holds the table of sorters and the load at the start and the end,
and in which every entry of the table has its repetitions, none with an
error, and no row a counter that means nothing in it; the variants leave
internal::karvex's sort_depth.  The faulty build's peers and its faulty
variant fail the run, each named with what it got wrong, and the others
still pass.  The quick pass's bench and report steps, on this build, write
the tables they say they write, naming the folder they were made from.
"""

import json
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "documents"))
from facts import constant  # noqa: E402

BENCH = None
FAULTY = None
THRESHOLD = constant("sorting/karvex", "karvex_task_threshold")
SIZES = (50_000, THRESHOLD + 1)
RUNS = 2
KINDS = {"peer", "rung", "probe"}


def run(*args, bench=None):
    return subprocess.run(
        [bench or BENCH, *args], capture_output=True, text=True, timeout=600
    )


class Arguments(unittest.TestCase):
    def test_help_prints_the_usage(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Usage: karvex-bench", result.stdout)
        for flag in ("--benchmark_filter", "--benchmark_repetitions", "--benchmark_min_time"):
            self.assertIn(flag, result.stdout)
        self.assertNotIn("--runs", result.stdout)

    def test_bad_arguments_end_with_one_line(self):
        cases = {
            "a size that is no number": ["--sizes", "abc"],
            "a size of 0": ["--sizes", "1000,0"],
            "a count with a suffix": ["--benchmark_repetitions=3x"],
            "the repetitions as a flag of the bench's own": ["--runs", "2"],
            "an unknown kind of values": ["--values", "uniform,many"],
            "an unknown flag": ["--frobnicate"],
            "an unknown Google Benchmark flag": ["--benchmark_frobnicate=1"],
            "a stray word": ["now"],
            "an unknown sorter": ["--sizes", "1000", "--benchmark_filter=qsort4w"],
            "a filter that is no regular expression": ["--benchmark_filter=(karvex"],
            "an output format other than json": ["--benchmark_out_format=csv"],
        }
        worded_by_the_library = {
            "an unknown sorter": "Failed to match any benchmarks against regex: qsort4w",
            "a filter that is no regular expression": "Could not compile benchmark re: ",
        }
        for what, args in cases.items():
            with self.subTest(what):
                result = run(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                start = worded_by_the_library.get(what, "karvex-bench: ")
                self.assertTrue(lines[0].startswith(start), lines[0])
                self.assertEqual(result.stdout, "")


def table_of_sorters(context):
    keys = sorted(k for k in context if k.startswith("sorter_"))
    return [json.loads(context[k]) for k in keys]


def iteration_rows(data):
    rows = {}
    for row in data["benchmarks"]:
        if row["run_type"] == "iteration":
            rows.setdefault(row["run_name"], []).append(row)
    return rows


class Repetitions(unittest.TestCase):
    def test_google_benchmark_sets_the_repetitions(self):
        cases = {
            "the bench's default": ([], 5),
            "--benchmark_repetitions": (["--benchmark_repetitions=2"], 2),
            "the last of two": (["--benchmark_repetitions=3", "--benchmark_repetitions=2"], 2),
        }
        for what, (flags, repetitions) in cases.items():
            with self.subTest(what):
                result = run("--sizes", "100000", "--values", "uniform",
                             "--benchmark_filter=internal", "--benchmark_format=json", *flags)
                self.assertEqual(result.returncode, 0, result.stderr)
                data = json.loads(result.stdout)
                rows = iteration_rows(data)
                self.assertEqual(list(rows), ["uniform/100000/internal::karvex/iterations:1"
                                              + ("" if flags else f"/repeats:{repetitions}")
                                              + "/manual_time"])
                for found in rows.values():
                    self.assertEqual(len(found), repetitions)
                    self.assertEqual({r["repetitions"] for r in found}, {repetitions})
                aggregates = {r["aggregate_name"] for r in data["benchmarks"]
                              if r["run_type"] == "aggregate"}
                self.assertEqual(aggregates, {"mean", "median", "stddev", "cv"})


    def test_google_benchmark_sets_the_iterations(self):
        # One sort a repetition, unless --benchmark_min_time asks for more.
        cases = {"the bench's default": ([], 1), "--benchmark_min_time": (["--benchmark_min_time=0.02"], None)}
        for what, (flags, iterations) in cases.items():
            with self.subTest(what):
                result = run("--sizes", "1000", "--values", "few", "--benchmark_filter=/std::sort/",
                             "--benchmark_repetitions=1", "--benchmark_format=json", *flags)
                self.assertEqual(result.returncode, 0, result.stderr)
                [row] = json.loads(result.stdout)["benchmarks"]
                self.assertFalse(row.get("error_occurred"), row)
                if iterations is None:
                    self.assertGreater(row["iterations"], 1)
                else:
                    self.assertEqual(row["iterations"], iterations)


class QuickRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        out = pathlib.Path(cls.folder.name) / "quick.json"
        sizes = ",".join(map(str, SIZES))
        cls.result = run("--sizes", sizes, f"--benchmark_repetitions={RUNS}",
                         f"--benchmark_out={out}")
        cls.data = json.loads(out.read_text()) if out.exists() else None

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_run_ends_with_status_0(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertIsNotNone(self.data)

    def test_context_holds_the_table_and_the_loads(self):
        context = self.data["context"]
        self.assertTrue(context["cores"].isdigit())
        self.assertIn("openmp_runtime", context)
        for key in ("load_avg", "load_avg_end"):
            self.assertEqual(len(context[key]), 3, key)
        table = table_of_sorters(context)
        names = [e["name"] for e in table]
        self.assertEqual(len(set(names)), len(names))
        self.assertEqual(names[0], "std::sort")
        self.assertEqual([e["name"] for e in table if e["kind"] == "rung"][0], "internal::karvex")
        for entry in table:
            with self.subTest(entry["name"]):
                self.assertEqual(set(entry), {"name", "display", "kind", "threads", "package", "about"})
                self.assertIn(entry["kind"], KINDS)
                self.assertGreaterEqual(entry["threads"], 1)
                self.assertTrue(entry["display"] and entry["package"] and entry["about"])

    def test_every_entry_has_timed_and_checked_repetitions(self):
        table = table_of_sorters(self.data["context"])
        rows = {}
        for row in self.data["benchmarks"]:
            self.assertFalse(row.get("error_occurred"), row)
            self.assertNotIn("passed", row)
            if row["run_type"] == "iteration":
                rows.setdefault(tuple(row["run_name"].split("/")[:3]), []).append(row)
            else:
                self.assertNotIn("load", row)
        for values in ("uniform", "few"):
            for size in SIZES:
                depth = None
                for entry in table:
                    if entry["kind"] == "probe" and size <= THRESHOLD:
                        continue
                    with self.subTest(values=values, size=size, sorter=entry["name"]):
                        found = rows.get((values, str(size), entry["name"]), [])
                        self.assertEqual(len(found), RUNS)
                        for row in found:
                            self.assertGreater(row["real_time"], 0)
                            self.assertEqual(row["time_unit"], "ms")
                            self.assertEqual(row["repetitions"], RUNS)
                            self.assertNotIn("load", row)
                            if entry["kind"] == "rung":
                                depth = depth or row["depth"]
                                self.assertEqual(row["depth"], depth)
                            else:
                                self.assertNotIn("depth", row)
                self.assertGreater(depth, 0)

    def test_console_shows_each_result(self):
        self.assertIn("uniform/50000/internal::karvex", self.result.stdout)
        self.assertIn("few/%d/probe:top-chain" % SIZES[1], self.result.stdout)


class FailedCheck(unittest.TestCase):
    def test_a_wrong_result_fails_the_run_and_names_the_sorter(self):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "faulty.json"
            result = run(
                "--sizes", "10000", "--values", "uniform", "--benchmark_repetitions=2",
                "--benchmark_filter=-grain|copy|count|probe", f"--benchmark_out={out}",
                bench=FAULTY,
            )
            data = json.loads(out.read_text())
        self.assertEqual(result.returncode, 1, result.stderr)
        table = table_of_sorters(data["context"])
        # The faulty build breaks every peer but the baseline.
        broken = [e["name"] for e in table[1:] if e["kind"] == "peer"]
        self.assertTrue(broken)
        for name in broken:
            self.assertIn(f"uniform/10000/{name}: {name} left an array that differs from "
                          "std::sort's", result.stderr)
        self.assertRegex(result.stderr, r"faulty-depth left sort_depth \d+, internal::karvex \d+")
        self.assertNotIn("internal::karvex left", result.stderr)
        self.assertNotIn("std::sort left", result.stderr)
        errors = {
            row["run_name"].split("/")[2]
            for row in data["benchmarks"]
            if row.get("error_occurred")
        }
        self.assertEqual(errors, set(broken) | {"faulty-depth"})


class QuickPass(unittest.TestCase):
    """bench/measure.sh --quick's bench and report steps on this build."""

    def test_quick_pass_writes_its_tables(self):
        script = (ROOT / "bench" / "measure.sh").read_text(encoding="utf-8")
        quick = re.search(r"^ *set -- (.*) \"\$@\"$", script, re.M).group(1).split()
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder)
            (out / "results").mkdir()
            result = run(*quick, f"--benchmark_out={out / 'results' / 'gcc-all.json'}",
                         "--benchmark_context=preset=gcc,pinning=all")
            self.assertEqual(result.returncode, 0, result.stderr)
            report = subprocess.run(
                [sys.executable, str(ROOT / "bench" / "report.py"), "--results", str(out / "results"),
                 "--out", str(out)], capture_output=True, text=True, timeout=300)
            self.assertEqual(report.returncode, 0, report.stderr)
            self.assertIn(f"report.py: RESULTS.md, README-table.md in {out}/", report.stdout)
            # One size gives no plot, and says so.
            self.assertIn("report.py: plots left out: they need runs of more than one size",
                          report.stdout)
            readme_table = (out / "README-table.md").read_text(encoding="utf-8")
            results = (out / "RESULTS.md").read_text(encoding="utf-8")
            data = json.loads((out / "results" / "gcc-all.json").read_text(encoding="utf-8"))
        self.assertIn(f"from {out / 'results'}/gcc-*.json", readme_table.splitlines()[0])
        self.assertIn(f"[`{out / 'results'}/`](results/)", results)
        # The README's table shows every peer, by the name the table of sorters gives it.
        for entry in table_of_sorters(data["context"]):
            if entry["kind"] == "peer":
                self.assertIn(f"| {entry['display']}", readme_table)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: bench_smoke.py BUILD/bench/karvex-bench BUILD/bench/karvex-bench-faulty")
    FAULTY = sys.argv.pop(2)
    BENCH = sys.argv.pop(1)
    unittest.main(verbosity=2)
