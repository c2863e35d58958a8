"""End-to-end tests of the single run: the real binary, driven through
standard input, its standard output compared byte for byte where it is fixed.

Usage: end_to_end.py PATH_TO_KARVEX [unittest options]

KARVEX_LAUNCHER, when set, is the command that starts the binary (for example
a Windows executable under Wine: KARVEX_LAUNCHER=wine64).  A Windows
executable (a path ending in .exe) ends its lines with CR LF; they are folded
to LF before anything is compared.

With KARVEX_E2E_SANITIZED set (the sanitizer presets set it), the runs that
sort a random count of 10 to 100 million elements are skipped: under a
sanitizer on 2 cores each takes minutes.
"""

import os
import re
import shlex
import subprocess
import sys
import unittest

# The command that starts the program: the launcher, if any, and the binary.
KARVEX = []
SANITIZED = bool(os.environ.get("KARVEX_E2E_SANITIZED"))
skip_random_counts = unittest.skipIf(
    SANITIZED, "sorts a random count of 10 to 100 million elements")


def karvex_command(path):
    return shlex.split(os.environ.get("KARVEX_LAUNCHER", "")) + [path]


def fold_line_ends(out: bytes) -> bytes:
    """The output of a Windows executable with every CR LF folded to LF; a
    bare LF or CR would mean a stream that bypassed the text mode."""
    if not KARVEX[-1].lower().endswith(".exe"):
        return out
    unpaired = out.replace(b"\r\n", b"")
    if b"\r" in unpaired or b"\n" in unpaired:
        raise AssertionError("line ends other than CR LF: %r" % out[:200])
    return out.replace(b"\r\n", b"\n")

BANNER = "Karvex v.1.00 by Doranek\n\nDo you want to run stress test first [Y/N]?\n"
COUNT_PROMPT = "Enter the number of data items N = "
DUMP_PROMPT = "Do you want to output the array [Y/N]?"
RESULT = re.compile(
    r"Execution Time: (-?\d+) ms depth = (\d+) \(verification: passed\.\.\.\)\n")


def run(stdin: bytes, timeout=900, **options):
    result = subprocess.run(KARVEX, input=stdin, capture_output=True, timeout=timeout, **options)
    result.stdout = fold_line_ends(result.stdout)
    result.stderr = fold_line_ends(result.stderr)
    return result


def split_run(test, out: str):
    """Checks the fixed frame of a passed single run and returns the time,
    the depth and whatever follows the dump question."""
    test.assertTrue(out.startswith(BANNER + COUNT_PROMPT), out[:200])
    rest = out[len(BANNER + COUNT_PROMPT):]
    match = RESULT.match(rest)
    test.assertIsNotNone(match, rest[:200])
    rest = rest[match.end():]
    test.assertTrue(rest.startswith(DUMP_PROMPT), rest[:200])
    return int(match.group(1)), int(match.group(2)), rest[len(DUMP_PROMPT):]


class SingleRun(unittest.TestCase):
    def test_count_of_one_byte_for_byte(self):
        for answers in (b"N\n1\nY\n", b"n\n1\ny\n"):
            result = run(answers)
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
            result = run(b"N\n%d\ny\n" % count)
            self.assertEqual(result.returncode, 0)
            _, depth, dump = split_run(self, result.stdout.decode())
            self.assertTrue(dump.endswith(" \n"))
            elements = [int(x) for x in dump[:-1].split(" ") if x]
            self.assertEqual(len(elements), count)
            self.assertEqual(elements, sorted(elements))
            self.assertTrue(all(1 <= x <= count for x in elements))
            self.assertLessEqual(depth, count)

    def test_white_space_and_case_of_answers(self):
        result = run(b" \n\t  n \n\n   5   \n \t Y trailing words\n")
        self.assertEqual(result.returncode, 0)
        _, _, dump = split_run(self, result.stdout.decode())
        self.assertEqual(len(dump.split()), 5)

    def test_other_mode_answers_end_at_once(self):
        for answers in (b"x\n", b"Q\n5\nY\n", b"1\n", b"\xff\xfe", b"  \n  ", b""):
            result = run(answers, timeout=60)
            self.assertEqual(result.returncode, 0, answers)
            self.assertEqual(result.stdout.decode(), BANNER, answers)

    def test_no_dump_unless_yes(self):
        # "3" then: end of input, another answer, an answer read as a word.
        for answers in (b"N\n3\n", b"N\n3\nq\n", b"N\n3\nnope\n", b"N\n3\n   "):
            result = run(answers, timeout=60)
            self.assertEqual(result.returncode, 0, answers)
            _, _, dump = split_run(self, result.stdout.decode())
            self.assertEqual(dump, "", answers)

    @skip_random_counts
    def test_count_not_read_draws_a_random_count(self):
        # A count that is not a number, or none at all, leaves the count at 0:
        # an array of random size is sorted, the stream stays failed, and the
        # "y" that follows is never read.
        for answers in (b"N\nabc\ny\n", b"N\n"):
            result = run(answers)
            self.assertEqual(result.returncode, 0, answers)
            _, depth, dump = split_run(self, result.stdout.decode())
            self.assertGreater(depth, 0)
            self.assertEqual(dump, "", answers)

    def test_counts_beyond_the_limit_are_refused(self):
        for count in (b"2147483648", b"-5", b"-1", b"18446744073709551615",
                      b"99999999999999999999999"):
            result = run(b"N\n" + count + b"\nY\n", timeout=60)
            self.assertEqual(result.returncode, 1, count)
            self.assertEqual(result.stdout.decode(), BANNER + COUNT_PROMPT, count)
            err = result.stderr.decode()
            self.assertEqual(err.count("\n"), 1, err)
            self.assertIn("2147483647", err)


if __name__ == "__main__":
    KARVEX = karvex_command(sys.argv.pop(1))
    unittest.main(verbosity=2)
