"""The stress test's iteration, and the program's output, where they can fail
without a visible fault in the code that runs them: the OpenMP runtime on a
loaded machine, the order in which text reaches a pipe, and the last write.

Usage: reliability.py PATH_TO_KARVEX PATH_TO_KARVEX_STRESS_PROBE [unittest options]
"""

import os
import re
import signal
import subprocess

from karvex_e2e import BANNER, LINE_TIMEOUT, ProgramTest, check_comparison, main, read_until

PROMPT = BANNER[:-1].encode()  # what is on the screen before the mode is read


def busy_processes(count):
    """Processes that keep every processor busy until they are killed."""
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]


class LoadedMachine(ProgramTest):

    def test_short_iterations_beside_busy_processes(self):
        # Iterations of milliseconds, one fill and one sort after another,
        # with twice as many busy processes as processors: the runtime's
        # threads are preempted anywhere, again and again.  A crash or a hang
        # in the runtime shows within seconds this way.
        busy = busy_processes(2 * (os.cpu_count() or 1))
        try:
            for seconds, lower, upper in (("4", "2000", "5000"), ("2", "1000000", "2000000")):
                result = self.probe.run(b"", timeout=300, args=["loop", seconds, lower, upper])
                out = result.stdout.decode()
                self.assertEqual(result.returncode, 0, (lower, upper, result.stderr))
                self.assertNotIn("failed at pos", out)
                self.assertGreater(out.count("verification: passed..."), 0)
                self.assertEqual(out.count("verification: passed..."),
                                 out.count("sorting an array...\n"))
        finally:
            for process in busy:
                process.kill()
            for process in busy:
                process.wait()


# One iteration of the probe's "order" mode: its marks between the texts.
MARKED_ITERATION = re.compile(
    r"sorting an array\.\.\.\n\[baseline (?P<n>\d+)\]"
    r"array size = (?P<count>\d+) execution time \(std::sort\): (?P<t_std>\d+) ms "
    r"\[sort (?P<sort_n>\d+)\]\[sorted (?P<sorted_n>\d+) depth (?P<depth>\d+)\]"
    r"<--> \(internal::karvex\): (?P<t_par>\d+) ms \n"
    r"verification: passed\.\.\. \[ time_diff: (?P<diff>\d+\.\d\d) ms \("
    r"ratio: (?P<ratio>-?\d+\.\d\d)% \((?P<speedup>\d+\.\d\d)x faster\)\) "
    r"depth = (?P<printed_depth>\d+) \]\n\n")


class OutputOrder(ProgramTest):
    """Two iterations of the stress test whose sorts write marks straight to
    the descriptor, and a mark between the iterations."""

    def iterations(self):
        result = self.probe.run(b"", timeout=120, args=["order"])
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        first = MARKED_ITERATION.match(out)
        self.assertIsNotNone(first, out)
        self.assertEqual(out[first.end():first.end() + len("[next]")], "[next]", out)
        second = MARKED_ITERATION.fullmatch(out, first.end() + len("[next]"))
        self.assertIsNotNone(second, out)
        return first, second

    def test_each_line_reaches_a_pipe_before_what_comes_after_it(self):
        # The first line is out before the standard sort, the second line's
        # beginning before the parallel sort, and the whole iteration before
        # the next one begins: the patterns put each mark where it must be.
        self.iterations()

    def test_the_report_tells_what_was_sorted_and_how_long_it_took(self):
        # The probe's baseline sleeps 100 ms and its parallel sort 300 ms
        # before sorting: each time holds at least its own sort.
        for iteration in self.iterations():
            check_comparison(self, int(iteration["t_std"]), int(iteration["t_par"]),
                             *iteration.group("diff", "ratio", "speedup"))
            figures = {name: int(iteration[name]) for name in
                       ("n", "count", "sort_n", "sorted_n", "depth", "printed_depth", "t_std",
                        "t_par")}
            self.assertTrue(1_000 <= figures["n"] <= 2_000, figures)
            self.assertEqual((figures["count"], figures["sort_n"], figures["sorted_n"]),
                             (figures["n"],) * 3, figures)
            self.assertEqual(figures["printed_depth"], figures["depth"], figures)
            self.assertGreaterEqual(figures["t_std"], 100, figures)
            self.assertGreaterEqual(figures["t_par"], 300, figures)


class RuntimeSettings(ProgramTest):

    def test_libomp_keeps_its_idle_threads_looking_for_work(self):
        # With KMP_SETTINGS libomp prints its settings at start-up and again
        # after each change the program makes; GNU libgomp prints nothing.
        result = self.karvex.run(b"x\n", timeout=60, env=dict(os.environ, KMP_SETTINGS="1"))
        self.assertEqual(result.returncode, 0)
        settings = result.stderr.decode(errors="replace")
        if "KMP_USE_YIELD=" not in settings:
            self.skipTest("not on libomp")
        last = settings[settings.rindex("KMP_USE_YIELD="):]
        self.assertTrue(last.startswith("KMP_USE_YIELD=0"), settings[-2000:])


class LastWrite(ProgramTest):

    def test_a_failure_of_the_last_write_is_reported(self):
        # The answer x ends the program after one more line feed, which sits
        # in the stream's buffer until the program ends.  Its reader is gone
        # by then (SIGPIPE ignored, so the write fails with EPIPE).
        process = self.karvex.start(
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        seen = b""
        while len(seen) < len(PROMPT):
            chunk = os.read(process.stdout.fileno(), len(PROMPT) - len(seen))
            if not chunk:
                break
            seen += chunk
        self.assertEqual(seen, PROMPT)
        process.stdout.close()
        _, err = process.communicate(b"x\n", timeout=60)
        self.assertEqual((process.returncode, err),
                         (1, b"karvex: cannot write to standard output: Broken pipe\n"))


if __name__ == "__main__":
    main("reliability.py PATH_TO_KARVEX PATH_TO_KARVEX_STRESS_PROBE [unittest options]",
         "karvex", "probe")
