"""End-to-end tests of the single run: the real binary, driven through
standard input, its standard output read and matched as it arrives.

Usage: end_to_end.py PATH_TO_KARVEX [unittest options]
"""

from karvex_e2e import RANDOM_RUN, ProgramTest, main, skip_random_counts


class SingleRun(ProgramTest):
    def expect_run(self, answers, count=None, dump=True, **options):
        """A passed single run to its end with status 0 and nothing on
        standard error; its dump, when dump, holds count elements."""
        run = self.single_run(answers, **options)
        self.assertEqual((run["returncode"], run["stderr"]), (0, b""), answers)
        self.assertIn("time", run, answers)
        if dump:
            self.assertEqual(len(run["elements"]), count, answers)
        else:
            self.assertIsNone(run["elements"], answers)
        return run

    def test_count_of_one(self):
        for answers in (b"N\n1\nY\n", b"n\n1\ny\n"):
            run = self.expect_run(answers, 1)
            self.assertEqual((run["depth"], run["elements"]), (0, [1]))

    def test_small_count_with_dump(self):
        for count in (2, 1000, 123457):
            run = self.expect_run(b"N\n%d\ny\n" % count, count)
            elements = run["elements"]
            self.assertEqual(elements, sorted(elements))
            self.assertTrue(all(1 <= x <= count for x in elements))
            self.assertLessEqual(run["depth"], count)

    def test_the_time_is_that_of_the_sort(self):
        # A sort of three million elements takes milliseconds on any machine;
        # an interval that misses the sort shows 0 (or less).
        run = self.expect_run(b"N\n3000000\nn\n", dump=False)
        self.assertGreater(run["time"], 0, "a sort of 3,000,000 elements printed %d ms: the "
                           "interval timed is not that of the sort" % run["time"])
        self.assertGreater(run["depth"], 0, "a sort of 3,000,000 random elements took no step")

    def test_white_space_and_case_of_answers(self):
        self.expect_run(b" \n\t  n \n\n   5   \n \t Y trailing words\n", 5)

    def test_other_mode_answers_end_at_once(self):
        for answers in (b"x\n", b"Q\n5\nY\n", b"1\n", b"\xff\xfe", b"  \n  ", b""):
            run = self.single_run(answers)
            self.assertEqual(run, {"returncode": 0, "stderr": b"", "asked": False}, answers)

    def test_no_dump_unless_yes(self):
        # "3" then: end of input, another answer, an answer read as a word.
        for answers in (b"N\n3\n", b"N\n3\nq\n", b"N\n3\nnope\n", b"N\n3\n   "):
            self.expect_run(answers, dump=False)

    @skip_random_counts
    def test_count_not_read_draws_a_random_count(self):
        # A count that is not a number, or none at all, leaves the count at 0:
        # an array of random size is sorted, the stream stays failed, and the
        # "y" that follows is never read.
        for answers in (b"N\nabc\ny\n", b"N\n"):
            run = self.expect_run(answers, dump=False, sorting=RANDOM_RUN)
            self.assertGreater(run["depth"], 0)


if __name__ == "__main__":
    main("end_to_end.py PATH_TO_KARVEX [unittest options]", "karvex")
