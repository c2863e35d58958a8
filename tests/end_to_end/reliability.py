"""The stress test's iteration, and the program's output, where they can fail
without a visible fault in the code that runs them: the OpenMP runtime on a
loaded machine, the order in which text reaches a pipe, and the last write.

Usage: reliability.py PATH_TO_KARVEX PATH_TO_KARVEX_STRESS_PROBE [unittest options]
"""

import os
import signal
import subprocess

from karvex_e2e import PROMPTLY, SIGNALLED, ProgramTest, Session, check_comparison, main, output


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
                session = Session(self.probe, b"", args=["loop", seconds, lower, upper])
                passed = 0
                # Each iteration within the bound of one on a loaded machine,
                # the last one begun within the probe's seconds.
                while session.reader.read_iteration(may_end=True):
                    passed += 1  # a failed one fails the test
                self.assertEqual(session.end(), (0, b""), (lower, upper))
                self.assertGreater(passed, 0)
        finally:
            for process in busy:
                process.kill()
            for process in busy:
                process.wait(timeout=SIGNALLED)  # SIGKILL, which nothing blocks


# The marks of the probe's "order" mode, which it writes between the texts.
BASELINE_MARK = output.Text("[baseline {n}]", n=output.DIGITS)
SORT_MARKS = output.Text("[sort {sort_n}][sorted {sorted_n} depth {mark_depth}]",
                         sort_n=output.DIGITS, sorted_n=output.DIGITS, mark_depth=output.DIGITS)
NEXT_MARK = output.Text("[next]")
MARKED_ITERATION = (output.SORTING, BASELINE_MARK, output.STD_TIME, SORT_MARKS, output.PAR_TIME,
                    output.PASSED, output.LINE_END)


class OutputOrder(ProgramTest):
    """Two iterations of the stress test whose sorts write marks straight to
    the descriptor, and a mark between the iterations."""

    def iterations(self):
        session = Session(self.probe, b"", args=["order"])
        first = session.reader.read_sequence([MARKED_ITERATION + (NEXT_MARK,)])
        second = session.reader.read_sequence([MARKED_ITERATION + (output.END,)])
        self.assertEqual(session.end(output_ends=False), (0, b""))
        return first, second

    def test_each_line_reaches_a_pipe_before_what_comes_after_it(self):
        # The first line is out before the standard sort, the second line's
        # beginning before the parallel sort, and the whole iteration before
        # the next one begins: the texts are expected with each mark where
        # it must be.
        self.iterations()

    def test_the_report_tells_what_was_sorted_and_how_long_it_took(self):
        # The probe's baseline sleeps 100 ms and its parallel sort 300 ms
        # before sorting: each time holds at least its own sort.
        for figures in self.iterations():
            check_comparison(self, figures["t_std"], figures["t_par"],
                             *(figures[name] for name in ("diff", "ratio", "speedup")))
            self.assertTrue(1_000 <= figures["n"] <= 2_000, figures)
            self.assertEqual((figures["count"], figures["sort_n"], figures["sorted_n"]),
                             (figures["n"],) * 3, figures)
            self.assertEqual(figures["depth"], figures["mark_depth"], figures)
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


# In a private mount namespace: a tmpfs of 64 KiB on /dev/shm, filled, then a
# single run; its status, and what is left in /dev/shm besides the filling
# (standard error is the program's).
FULL_SHM = """
mount -t tmpfs -o size=64k tmpfs /dev/shm || { echo cannot-mount; exit; }
dd if=/dev/zero of=/dev/shm/filling bs=4096 2>/dev/null
printf 'n\\n5\\nn\\n' | "$@" >/dev/null
echo "$?"
ls -A /dev/shm | grep -vx filling || true
"""


def on_libomp(program):
    """Whether the program runs on LLVM libomp, which prints its settings
    with KMP_SETTINGS set (GNU libgomp prints nothing)."""
    result = program.run(b"x\n", timeout=60, env=dict(os.environ, KMP_SETTINGS="1"))
    return "KMP_" in result.stderr.decode(errors="replace")


class FullSharedMemory(ProgramTest):

    def test_a_full_dev_shm_is_reported_and_leaves_nothing(self):
        # LLVM libomp registers the process in a file of /dev/shm, whose one
        # page it writes: on a full tmpfs that write would end the process by
        # SIGBUS and leave the file.  The program tries the page first and
        # says so instead; GNU libgomp registers nothing and runs as usual.
        if os.geteuid() != 0:
            self.skipTest("a private mount namespace needs root")
        tried = subprocess.run(["unshare", "--mount", "true"], capture_output=True, timeout=60)
        if tried.returncode != 0:
            self.skipTest("unshare --mount is not allowed here: %s"
                          % tried.stderr.decode(errors="replace").strip())
        result = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", FULL_SHM, "sh"]
            + self.karvex.command, capture_output=True, timeout=120)
        stderr = result.stderr
        self.assertNotIn(b"cannot-mount", result.stdout, stderr)
        status, *left = result.stdout.decode().split()
        self.assertEqual(left, [], "files left behind in the private /dev/shm")
        if on_libomp(self.karvex):
            fields = output.whole(output.NO_REGISTRATION, stderr)
            self.assertEqual((status, fields), ("1", {"reason": "No space left on device"}),
                             stderr)
        else:
            self.assertEqual((status, stderr), ("0", b""))


class LastWrite(ProgramTest):

    def test_a_failure_of_the_last_write_is_reported(self):
        # The answer x ends the program after one more line feed, which sits
        # in the stream's buffer until the program ends.  Its reader is gone
        # by then (SIGPIPE ignored, so the write fails with EPIPE).
        session = Session(self.karvex, answers=None,
                          preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        session.expect(output.BANNER, timeout=output.STARTING, waiting_for="banner")
        session.expect(output.MODE_PROMPT, timeout=PROMPTLY, waiting_for="mode question")
        session.close_output()
        session.answer(b"x\n")
        self.assertEqual(session.end(output_ends=False),
                         (1, output.WRITE_FAILED.format(reason="Broken pipe").encode()))


if __name__ == "__main__":
    main("reliability.py PATH_TO_KARVEX PATH_TO_KARVEX_STRESS_PROBE [unittest options]",
         "karvex", "probe")
