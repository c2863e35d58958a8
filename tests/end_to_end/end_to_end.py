"""End-to-end tests of the single run: the real binary, driven through
standard input, its standard output compared byte for byte where it is fixed.

Usage: end_to_end.py PATH_TO_KARVEX [unittest options]
"""

import re

from karvex_e2e import (BANNER, COUNT_PROMPT, DUMP_PROMPT, ProgramTest, main,
                        skip_random_counts, split_run)


class SingleRun(ProgramTest):
    def test_count_of_one_byte_for_byte(self):
        for answers in (b"N\n1\nY\n", b"n\n1\ny\n"):
            result = self.karvex.run(answers)
            self.assertEqual(result.returncode, 0)
            out = re.sub(r"Execution Time: \d+ ms", "Execution Time: T ms", result.stdout.decode())
            self.assertEqual(
                out,
                BANNER + COUNT_PROMPT +
                "Execution Time: T ms depth = 0 (verification: passed...)\n" +
                DUMP_PROMPT + "1 \n")
            self.assertEqual(result.stderr, b"")

    def test_small_count_with_dump(self):
        for count in (2, 1000, 123457):
            result = self.karvex.run(b"N\n%d\ny\n" % count)
            self.assertEqual(result.returncode, 0)
            _, depth, dump = split_run(self, result.stdout.decode())
            self.assertTrue(dump.endswith(" \n"))
            elements = [int(x) for x in dump[:-1].split(" ") if x]
            self.assertEqual(len(elements), count)
            self.assertEqual(elements, sorted(elements))
            self.assertTrue(all(1 <= x <= count for x in elements))
            self.assertLessEqual(depth, count)

    def test_the_time_is_that_of_the_sort(self):
        # A sort of three million elements takes milliseconds on any machine;
        # an interval that misses the sort shows 0 (or less).
        result = self.karvex.run(b"N\n3000000\nn\n")
        self.assertEqual(result.returncode, 0)
        time, depth, _ = split_run(self, result.stdout.decode())
        self.assertGreater(time, 0)
        self.assertGreater(depth, 0)

    def test_white_space_and_case_of_answers(self):
        result = self.karvex.run(b" \n\t  n \n\n   5   \n \t Y trailing words\n")
        self.assertEqual(result.returncode, 0)
        _, _, dump = split_run(self, result.stdout.decode())
        self.assertEqual(len(dump.split()), 5)

    def test_other_mode_answers_end_at_once(self):
        for answers in (b"x\n", b"Q\n5\nY\n", b"1\n", b"\xff\xfe", b"  \n  ", b""):
            result = self.karvex.run(answers, timeout=60)
            self.assertEqual(result.returncode, 0, answers)
            self.assertEqual(result.stdout.decode(), BANNER, answers)

    def test_no_dump_unless_yes(self):
        # "3" then: end of input, another answer, an answer read as a word.
        for answers in (b"N\n3\n", b"N\n3\nq\n", b"N\n3\nnope\n", b"N\n3\n   "):
            result = self.karvex.run(answers, timeout=60)
            self.assertEqual(result.returncode, 0, answers)
            _, _, dump = split_run(self, result.stdout.decode())
            self.assertEqual(dump, "", answers)

    @skip_random_counts
    def test_count_not_read_draws_a_random_count(self):
        # A count that is not a number, or none at all, leaves the count at 0:
        # an array of random size is sorted, the stream stays failed, and the
        # "y" that follows is never read.
        for answers in (b"N\nabc\ny\n", b"N\n"):
            result = self.karvex.run(answers)
            self.assertEqual(result.returncode, 0, answers)
            _, depth, dump = split_run(self, result.stdout.decode())
            self.assertGreater(depth, 0)
            self.assertEqual(dump, "", answers)


if __name__ == "__main__":
    main("end_to_end.py PATH_TO_KARVEX [unittest options]", "karvex")
