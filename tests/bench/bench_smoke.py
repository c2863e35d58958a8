#!/usr/bin/env python3
"""karvex-bench's arguments and a quick run whose every result is checked.

    python3 tests/bench/bench_smoke.py BUILD/bench/karvex-bench BUILD/bench/karvex-bench-faulty

--help ends with status 0; each malformed or unknown argument with one line
on standard error and status 2, never an abort (Google Benchmark words the
line of a filter that matches nothing or does not compile).  A run on both
kinds of values at 50,000 and 1,000,001 elements (the probes start above
the task threshold) writes JSON in which every sorter of the context has its
repetitions, each with a time and a passed check, and the variants leave
internal::karvex's sort_depth.  The faulty build's wrong sorters fail the
run, each named with what it got wrong, and the others still pass.
"""

import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

BENCH = None
FAULTY = None
SIZES = (50_000, 1_000_001)
RUNS = 2


def run(*args, bench=None):
    return subprocess.run(
        [bench or BENCH, *args], capture_output=True, text=True, timeout=600
    )


class Arguments(unittest.TestCase):
    def test_help_prints_the_usage(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Usage: karvex-bench", result.stdout)
        self.assertIn("--benchmark_filter", result.stdout)

    def test_bad_arguments_end_with_one_line(self):
        cases = {
            "a size that is no number": ["--sizes", "abc"],
            "a size of 0": ["--sizes", "1000,0"],
            "a count with a suffix": ["--runs", "3x"],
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


class QuickRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        out = pathlib.Path(cls.folder.name) / "quick.json"
        sizes = ",".join(map(str, SIZES))
        cls.result = run("--sizes", sizes, "--runs", str(RUNS), f"--benchmark_out={out}")
        cls.data = json.loads(out.read_text()) if out.exists() else None

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_run_ends_with_status_0(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertIsNotNone(self.data)

    def test_every_sorter_has_timed_and_checked_repetitions(self):
        context = self.data["context"]
        self.assertEqual(context["cores"].isdigit(), True)
        self.assertIn("openmp_runtime", context)
        sorters = [s.strip() for s in context["sorters"].split(",")]
        self.assertIn("std::sort", sorters)
        self.assertIn("internal::karvex", sorters)
        rows = {}
        for row in self.data["benchmarks"]:
            self.assertFalse(row.get("error_occurred"), row)
            if row["run_type"] == "iteration":
                rows.setdefault(tuple(row["run_name"].split("/")[:3]), []).append(row)
        for values in ("uniform", "few"):
            for size in SIZES:
                depth = None
                names = sorters + (["probe:top-chain", "probe:team-top"] if size > 1_000_000 else [])
                for sorter in names:
                    with self.subTest(values=values, size=size, sorter=sorter):
                        found = rows.get((values, str(size), sorter), [])
                        self.assertEqual(len(found), RUNS)
                        for row in found:
                            self.assertGreater(row["real_time"], 0)
                            self.assertEqual(row["time_unit"], "ms")
                            if not sorter.startswith("probe:"):
                                self.assertEqual(row["passed"], 1)
                            if "depth" in row:
                                depth = depth or row["depth"]
                                self.assertEqual(row["depth"], depth)
                self.assertGreater(depth, 0)

    def test_console_shows_each_result(self):
        self.assertIn("uniform/50000/internal::karvex", self.result.stdout)
        self.assertIn("few/1000001/probe:top-chain", self.result.stdout)


class FailedCheck(unittest.TestCase):
    def test_a_wrong_result_fails_the_run_and_names_the_sorter(self):
        with tempfile.TemporaryDirectory() as folder:
            out = pathlib.Path(folder) / "faulty.json"
            result = run(
                "--sizes", "10000", "--values", "few", "--runs", "2",
                "--benchmark_filter=faulty|internal::karvex", f"--benchmark_out={out}",
                bench=FAULTY,
            )
            data = json.loads(out.read_text())
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("faulty-order left an array that differs from std::sort's", result.stderr)
        self.assertRegex(result.stderr, r"faulty-depth left sort_depth \d+, internal::karvex \d+")
        self.assertNotIn("internal::karvex left", result.stderr)
        errors = {
            row["run_name"].split("/")[2]
            for row in data["benchmarks"]
            if row.get("error_occurred")
        }
        self.assertEqual(errors, {"faulty-order", "faulty-depth"})


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: bench_smoke.py BUILD/bench/karvex-bench BUILD/bench/karvex-bench-faulty")
    FAULTY = sys.argv.pop(2)
    BENCH = sys.argv.pop(1)
    unittest.main()
