"""The stress test's iteration, and the program's output, where they can fail
without a visible fault in the code that runs them: the OpenMP runtime on a
loaded machine, the order in which text reaches a pipe, and the last write.

Usage: reliability.py PATH_TO_KARVEX PATH_TO_KARVEX_STRESS_PROBE [unittest options]
"""

import os
import signal
import subprocess

from karvex_e2e import BANNER, ProgramTest, main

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


class OutputOrder(ProgramTest):

    def test_each_stress_line_reaches_a_pipe_before_the_sort_it_announces(self):
        # The sorts write marks straight to the descriptor as they start: the
        # first line is out before the standard sort, the second line's
        # beginning before the parallel sort.
        result = self.probe.run(b"", timeout=60, args=["order"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout.decode(),
                         r"\Asorting an array\.\.\.\n\[baseline\]"
                         r"array size = \d+ execution time \(std::sort\): \d+ ms \[sort\]"
                         r"<--> \(internal::karvex\): \d+ ms \nverification: passed\.\.\. ")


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
