"""End-to-end tests of the bad inputs that the README's table lists and that
tests/end_to_end.py does not already cover: the real binary, driven through
standard input.

Usage: bad_input.py PATH_TO_KARVEX [unittest options]

With KARVEX_E2E_SANITIZED set (the sanitizer presets set it), the rows whose
run sorts a random count of 10 to 100 million elements are skipped, and so
are the rows under a lowered address-space limit, which a sanitizer's shadow
memory cannot live with.
"""

import os
import re
import resource
import sys
import unittest

import end_to_end
from end_to_end import BANNER, COUNT_PROMPT, SANITIZED, run, skip_random_counts, split_run

# Enough address space for the program and for OpenMP thread stacks (and the
# malloc arenas of those threads) on this machine, but far too little for the
# arrays below.  libomp needs room for a team of 12 at least, libgomp for one
# thread per core.
THREADS = max(os.cpu_count() or 1, 12)
ADDRESS_LIMIT = 512 * 2**20 + THREADS * 96 * 2**20
OUT_OF_MEMORY = re.compile(r"karvex: cannot obtain memory for (\d+) elements \((\d+) bytes\)\n")
HUGE_BLANKS = b" \t" * (16 * 2**20)  # 32 MiB of white space, no line end


def run_limited(stdin: bytes, limit: int):
    def lower_the_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return run(stdin, timeout=120, preexec_fn=lower_the_limit)


def expect_dump(test, result, count):
    """Checks a passed single run that dumped count elements in order."""
    test.assertEqual(result.returncode, 0, result.stderr)
    test.assertEqual(result.stderr, b"")
    _, _, dump = split_run(test, result.stdout.decode())
    elements = [int(x) for x in dump.split()]
    test.assertEqual(len(elements), count)
    test.assertEqual(elements, sorted(elements))


class BadInput(unittest.TestCase):

    def test_answers_of_several_characters_use_their_first(self):
        # The rest of the word stays in the input and is what the next
        # question reads: "N7" is the mode N and the count 7.
        expect_dump(self, run(b"N7\nyes please\n", timeout=60), 7)
        for answers in (b"xyz\n3\ny\n", b"Quit\n"):
            result = run(answers, timeout=60)
            self.assertEqual((result.returncode, result.stdout.decode()), (0, BANNER), answers)

    def test_binary_bytes_are_answers_like_any_other(self):
        # Only Y, y, N and n select; a NUL or a byte with bit 7 set does not
        # (0xD9 and 0xF9 fold to 0xD9, not to Y).
        for answers in (b"\x00N\n5\n", b"\x80\n", b"\xce\n5\n"):
            result = run(answers, timeout=60)
            self.assertEqual((result.returncode, result.stdout.decode()), (0, BANNER), answers)
        for answer in (b"\xd9", b"\xf9", b"\x00y"):
            result = run(b"n\n4\n" + answer + b"\n", timeout=60)
            self.assertEqual(result.returncode, 0, answer)
            _, _, dump = split_run(self, result.stdout.decode())
            self.assertEqual(dump, "", answer)

    @skip_random_counts
    def test_binary_bytes_for_the_count_are_not_a_number(self):
        result = run(b"N\n\x01\x02\xff9\ny\n")
        self.assertEqual(result.returncode, 0)
        _, depth, dump = split_run(self, result.stdout.decode())
        self.assertGreater(depth, 0)
        self.assertEqual(dump, "")

    def test_a_huge_line_of_white_space_is_skipped(self):
        expect_dump(self, run(HUGE_BLANKS + b"n" + HUGE_BLANKS + b"5" + HUGE_BLANKS + b"y\n",
                             timeout=300), 5)
        result = run(HUGE_BLANKS, timeout=300)
        self.assertEqual((result.returncode, result.stdout.decode()), (0, BANNER))

    @skip_random_counts
    def test_count_of_zero_draws_a_random_count(self):
        result = run(b"N\n0\nn\n")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        _, depth, dump = split_run(self, result.stdout.decode())
        self.assertGreater(depth, 0)
        self.assertEqual(dump, "")


@unittest.skipIf(SANITIZED, "a sanitizer reserves terabytes of address space")
class AllocationThatCannotBeObtained(unittest.TestCase):
    def expect_out_of_memory(self, result, stdout):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.decode(), stdout)
        err = result.stderr.decode()
        match = OUT_OF_MEMORY.fullmatch(err)
        self.assertIsNotNone(match, err)
        count, size = int(match.group(1)), int(match.group(2))
        self.assertEqual(size, 8 * count)
        return count

    def test_the_same_limit_leaves_room_for_a_sort(self):
        # The control row: what fails below is the array, not the runtime.
        expect_dump(self, run_limited(b"N\n100000\ny\n", ADDRESS_LIMIT), 100000)

    def test_single_run_count_beyond_the_memory(self):
        for count in (2_147_483_647, ADDRESS_LIMIT // 8):
            result = run_limited(b"N\n%d\ny\n" % count, ADDRESS_LIMIT)
            self.assertEqual(self.expect_out_of_memory(result, BANNER + COUNT_PROMPT), count)

    def test_stress_test_array_beyond_the_memory(self):
        # 64 MiB hold the program but no array of 10 million elements or more.
        result = run_limited(b"Y\n", 64 * 2**20)
        count = self.expect_out_of_memory(result, BANNER)
        self.assertTrue(10_000_000 <= count <= 100_000_000, count)


if __name__ == "__main__":
    end_to_end.KARVEX = end_to_end.karvex_command(sys.argv.pop(1))
    unittest.main(verbosity=2)
