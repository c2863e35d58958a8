"""End-to-end tests of the stress test: the real binary answers "Y", its first
whole iteration is read and checked as it arrives, then the process is ended.

Usage: stress_end_to_end.py PATH_TO_KARVEX PATH_TO_FAULTY_STRESS [unittest options]

PATH_TO_FAULTY_STRESS is the stress test built with a parallel sort that
leaves its first array out of order (faulty_stress.cpp), on arrays of
2,000 to 5,000 elements: its first two iterations show the failure report and
the colours of both verdicts.
"""

import unittest

from karvex_e2e import (SANITIZED, ProgramTest, Session, check_iteration_figures, main)

# The elements a failure report shows (failure_dump_limit), held as a literal.
DUMP_LIMIT = 40


@unittest.skipIf(SANITIZED, "sorts arrays of RANDOM_COUNTS elements")
class StressTest(ProgramTest):
    def first_iteration(self, terminal):
        session = Session(self.karvex, b"Y\n", terminal=terminal)
        session.read_start()
        iteration = session.reader.read_iteration()
        check_iteration_figures(self, iteration)
        return iteration

    def test_first_iteration_through_a_pipe(self):
        self.assertEqual(self.first_iteration(terminal=False)["colour"], "")

    def test_first_iteration_on_a_terminal(self):
        # The only escape sequence is the colour change of the verdict, just
        # before the parallel sort's time: the terminal's normal colour.
        self.assertEqual(self.first_iteration(terminal=True)["colour"], "\x1b[0m")


class FailedIteration(ProgramTest):
    """The first iteration's parallel sort leaves one pair of neighbours out
    of order; the second sorts correctly."""

    def two_iterations(self, terminal):
        # "k" is the character the failure report's pause reads.
        session = Session(self.faulty_stress, b"k", terminal=terminal)
        failed = session.reader.read_iteration()
        self.assertFalse(failed["passed"], failed)
        size = failed["count"]
        self.assertTrue(2_000 <= size <= 5_000, size)
        # The report is on the parallel sort's copy: the scan's first descent,
        # in the second quarter where the fault was put, and the dump from it.
        position = int(failed["position"])
        self.assertTrue(size // 4 <= position < size // 2, (position, size))
        dump = failed["elements"]
        self.assertEqual(len(dump), DUMP_LIMIT)
        self.assertGreater(dump[0], dump[1])
        self.assertEqual(dump[1:], sorted(dump[1:]))
        passed = session.reader.read_iteration()
        check_iteration_figures(self, passed, sizes=(2_000, 5_000))
        return failed["colour"], passed["colour"]

    def test_failure_report_through_a_pipe(self):
        self.assertEqual(self.two_iterations(terminal=False), ("", ""))

    def test_colours_of_both_verdicts_on_a_terminal(self):
        # Bright red from the failed verdict on, through the start of the
        # next iteration, until the passed verdict brings the normal colour.
        self.assertEqual(self.two_iterations(terminal=True), ("\x1b[91m", "\x1b[0m"))


if __name__ == "__main__":
    main("stress_end_to_end.py PATH_TO_KARVEX PATH_TO_FAULTY_STRESS [unittest options]",
         "karvex", "faulty_stress")
