"""End-to-end tests of the stress test: the real binary answers "Y", its first
whole iteration is read and checked, then the process is ended.

Usage: stress_end_to_end.py PATH_TO_KARVEX PATH_TO_FAULTY_STRESS [unittest options]

PATH_TO_FAULTY_STRESS is the stress test built with a parallel sort that
leaves its first array out of order (tests/faulty_stress.cpp), on arrays of
2,000 to 5,000 elements: its first two iterations show the failure report and
the colours of both verdicts.
"""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import termios
import time
import unittest

KARVEX = None
FAULTY_STRESS = None

BANNER = "Karvex v.1.00 by Doranek\n\nDo you want to run stress test first [Y/N]?\n"
TIMES = (
    r"sorting an array\.\.\.\n"
    r"array size = (\d+) execution time \(std::sort\): (-?\d+) ms "
    r"(?P<colour>(?:\x1b\[[0-9;]*m)?)"
    r"<--> \(internal::karvex\): (-?\d+) ms \n")
ITERATION = re.compile(
    TIMES +
    r"verification: passed\.\.\. \[ time_diff: (\d+\.\d\d) ms \("
    r"ratio: (-?\d+\.\d\d|n/a)% \((\d+\.\d\d|n/a)x faster\)\) depth = (\d+) \]\n"
    r"\n")
FAILED_ITERATION = re.compile(
    TIMES + r"verification: failed at pos: (?P<position>\d+)\n(?P<dump>(?:\d+ )+)\n\n")
TIMEOUT = 900  # seconds for one iteration on a loaded two-core machine
# Under a sanitizer one iteration of 10 to 100 million elements takes minutes.
SANITIZED = bool(os.environ.get("KARVEX_E2E_SANITIZED"))


def read_first_iteration(fd, process):
    """Reads from fd until it has seen two empty lines, the last at the end:
    the banner's and the first iteration's, or, from a stress test without a
    banner, those of the first two iterations.  Then ends the process."""
    data = b""
    deadline = time.monotonic() + TIMEOUT
    try:
        while not data.endswith(b"\n\n") or data.count(b"\n\n") < 2:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(data.decode(errors="replace"))
            ready, _, _ = select.select([fd], [], [], remaining)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                data += chunk
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait()
    return data.decode()


def open_terminal():
    """A pseudo-terminal without line-end translation, so that the bytes
    arrive as written: its master and slave descriptors."""
    master, slave = pty.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


def check_iteration(test, text):
    test.assertTrue(text.startswith(BANNER), text[:200])
    match = ITERATION.fullmatch(text[len(BANNER):])
    test.assertIsNotNone(match, repr(text))
    size, t_std, t_par = (int(match.group(k)) for k in (1, 2, 4))
    diff, ratio, speedup = match.group(5), match.group(6), match.group(7)
    test.assertGreaterEqual(size, 10_000_000)
    test.assertLessEqual(size, 100_000_000)
    test.assertEqual(diff, "%.2f" % abs(t_std - t_par))
    if t_std > 0 and t_par > 0:
        q = t_par / t_std
        test.assertEqual(ratio, "%.2f" % ((q - 1) * 100))
        test.assertEqual(speedup, "%.2f" % (1 / q))
    else:
        test.assertEqual((ratio, speedup), ("n/a", "n/a"))
    depth = int(match.group(8))
    test.assertTrue(0 < depth <= size, depth)
    return match.group("colour")


@unittest.skipIf(SANITIZED, "sorts arrays of 10 to 100 million elements")
class StressTest(unittest.TestCase):
    def test_first_iteration_through_a_pipe(self):
        process = subprocess.Popen([KARVEX], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        process.stdin.write(b"Y\n")
        process.stdin.close()
        try:
            text = read_first_iteration(process.stdout.fileno(), process)
        finally:
            process.stdout.close()
        self.assertNotIn("\x1b", text)
        check_iteration(self, text)

    def test_first_iteration_on_a_terminal(self):
        master, slave = open_terminal()
        process = subprocess.Popen([KARVEX], stdin=subprocess.PIPE, stdout=slave)
        os.close(slave)
        process.stdin.write(b"Y\n")
        process.stdin.close()
        try:
            text = read_first_iteration(master, process)
        finally:
            os.close(master)
        # The only escape sequence is the colour change of the verdict, just
        # before the parallel sort's time: the terminal's normal colour.
        self.assertEqual(text.count("\x1b"), 1, repr(text))
        self.assertEqual(check_iteration(self, text), "\x1b[0m")


class FailedIteration(unittest.TestCase):
    """The first iteration's parallel sort leaves one pair of neighbours out
    of order; the second sorts correctly."""

    def start(self, stdout):
        process = subprocess.Popen([FAULTY_STRESS], stdin=subprocess.PIPE, stdout=stdout)
        process.stdin.write(b"k")  # the character the failure report's pause reads
        process.stdin.close()
        return process

    def check_two_iterations(self, text):
        failed = FAILED_ITERATION.match(text)
        self.assertIsNotNone(failed, repr(text))
        size = int(failed.group(1))
        self.assertTrue(2_000 <= size <= 5_000, size)
        # The report is on the parallel sort's copy: the scan's first descent,
        # in the second quarter where the fault was put, and the dump from it.
        position = int(failed.group("position"))
        self.assertTrue(size // 4 <= position < size // 2, (position, size))
        dump = [int(x) for x in failed.group("dump").split()]
        self.assertEqual(len(dump), 40)
        self.assertGreater(dump[0], dump[1])
        self.assertEqual(dump[1:], sorted(dump[1:]))
        # More iterations may have been read; the second one is what counts.
        passed = ITERATION.match(text, failed.end())
        self.assertIsNotNone(passed, repr(text[failed.end():]))
        return failed.group("colour"), passed.group("colour"), text[:passed.end()]

    def test_failure_report_through_a_pipe(self):
        process = self.start(subprocess.PIPE)
        try:
            text = read_first_iteration(process.stdout.fileno(), process)
        finally:
            process.stdout.close()
        _, _, two = self.check_two_iterations(text)
        self.assertNotIn("\x1b", two)

    def test_colours_of_both_verdicts_on_a_terminal(self):
        master, slave = open_terminal()
        process = self.start(slave)
        os.close(slave)
        try:
            text = read_first_iteration(master, process)
        finally:
            os.close(master)
        failed, passed, two = self.check_two_iterations(text)
        # Bright red from the failed verdict on, through the start of the
        # next iteration, until the passed verdict brings the normal colour.
        self.assertEqual((failed, passed), ("\x1b[91m", "\x1b[0m"))
        self.assertEqual(two.count("\x1b"), 2, repr(two))


if __name__ == "__main__":
    KARVEX = sys.argv.pop(1)
    FAULTY_STRESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
