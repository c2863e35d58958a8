"""End-to-end tests of the stress test: the real binary answers "Y", its first
whole iteration is read and checked, then the process is ended.

Usage: stress_end_to_end.py PATH_TO_KARVEX PATH_TO_FAULTY_STRESS [unittest options]

PATH_TO_FAULTY_STRESS is the stress test built with a parallel sort that
leaves its first array out of order (faulty_stress.cpp), on arrays of
2,000 to 5,000 elements: its first two iterations show the failure report and
the colours of both verdicts.
"""

import os
import subprocess
import unittest

from karvex_e2e import (FAILED_ITERATION, ITERATION, SANITIZED, ProgramTest, check_iteration, main,
                        open_terminal, read_first_iteration)


@unittest.skipIf(SANITIZED, "sorts arrays of 10 to 100 million elements")
class StressTest(ProgramTest):
    def test_first_iteration_through_a_pipe(self):
        process = self.karvex.start(stdin=subprocess.PIPE, stdout=subprocess.PIPE)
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
        process = self.karvex.start(stdin=subprocess.PIPE, stdout=slave)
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


class FailedIteration(ProgramTest):
    """The first iteration's parallel sort leaves one pair of neighbours out
    of order; the second sorts correctly."""

    def start(self, stdout):
        process = self.faulty_stress.start(stdin=subprocess.PIPE, stdout=stdout)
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
    main("stress_end_to_end.py PATH_TO_KARVEX PATH_TO_FAULTY_STRESS [unittest options]",
         "karvex", "faulty_stress")
