"""The stress test's iteration, and the program's output, where they can fail
without a visible fault in the code that runs them: the OpenMP runtime on a
loaded machine, the order in which text reaches a pipe, and the last write.

Usage: reliability.py PATH_TO_KARVEX PATH_TO_KARVEX_STRESS_PROBE [unittest options]
"""

import os
import re
import signal
import subprocess
import sys
import unittest

KARVEX = ""
PROBE = ""
PROMPT = b"Karvex v.1.00 by Doranek\n\nDo you want to run stress test first [Y/N]?"


def busy_processes(count):
    """Processes that keep every processor busy until they are killed."""
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]


class LoadedMachine(unittest.TestCase):

    def test_short_iterations_beside_busy_processes(self):
        # Iterations of milliseconds, one fill and one sort after another,
        # with twice as many busy processes as processors: the runtime's
        # threads are preempted anywhere, again and again.  A crash or a hang
        # in the runtime shows within seconds this way.
        busy = busy_processes(2 * (os.cpu_count() or 1))
        try:
            for seconds, lower, upper in (("4", "2000", "5000"), ("2", "1000000", "2000000")):
                result = subprocess.run([PROBE, "loop", seconds, lower, upper],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=300)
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


class OutputOrder(unittest.TestCase):

    def test_each_stress_line_reaches_a_pipe_before_the_sort_it_announces(self):
        # The sorts write marks straight to the descriptor as they start: the
        # first line is out before the standard sort, the second line's
        # beginning before the parallel sort.
        result = subprocess.run([PROBE, "order"], stdout=subprocess.PIPE, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(),
                         r"\Asorting an array\.\.\.\n\[baseline\]"
                         r"array size = \d+ execution time \(std::sort\): \d+ ms \[sort\]"
                         r"<--> \(internal::karvex\): \d+ ms \nverification: passed\.\.\. ")


class LastWrite(unittest.TestCase):

    def test_a_failure_of_the_last_write_is_reported(self):
        # The answer x ends the program after one more line feed, which sits
        # in the stream's buffer until the program ends.  Its reader is gone
        # by then (SIGPIPE ignored, so the write fails with EPIPE).
        process = subprocess.Popen(
            [KARVEX], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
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
    KARVEX, PROBE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
