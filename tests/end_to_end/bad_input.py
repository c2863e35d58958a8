"""End-to-end tests of the bad inputs that the README's table lists and that
end_to_end.py does not already cover: the real binary, driven through
standard input.

Usage: bad_input.py PATH_TO_KARVEX [unittest options]

Under a sanitizer (KARVEX_E2E_SANITIZED) the rows under a lowered
address-space limit are skipped, as a sanitizer's shadow memory cannot live
with it, and so are those that need a larger stack.
"""

import os
import re
import resource
import signal
import subprocess
import unittest

from karvex_e2e import (BANNER, COUNT_PROMPT, LINE_TIMEOUT, SANITIZED, ProgramTest, main,
                        skip_random_counts, split_run)

# Enough address space for the program and for OpenMP thread stacks (and the
# malloc arenas of those threads) on this machine, but far too little for the
# arrays below.  libomp needs room for a team of 12 at least, libgomp for one
# thread per core.
THREADS = max(os.cpu_count() or 1, 12)
ADDRESS_LIMIT = 512 * 2**20 + THREADS * 96 * 2**20
OUT_OF_MEMORY = re.compile(r"karvex: cannot obtain memory for (\d+) elements \((\d+) bytes\)\n")
HUGE_BLANKS = b" \t" * (16 * 2**20)  # 32 MiB of white space, no line end


def run_limited(program, stdin: bytes, limit: int):
    def lower_the_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return program.run(stdin, timeout=120, preexec_fn=lower_the_limit)


def expect_dump(test, result, count):
    """Checks a passed single run that dumped count elements in order."""
    test.assertEqual(result.returncode, 0, result.stderr)
    test.assertEqual(result.stderr, b"")
    _, _, dump = split_run(test, result.stdout.decode())
    elements = [int(x) for x in dump.split()]
    test.assertEqual(len(elements), count)
    test.assertEqual(elements, sorted(elements))


class BadInput(ProgramTest):

    def test_answers_of_several_characters_use_their_first(self):
        # The rest of the word stays in the input and is what the next
        # question reads: "N7" is the mode N and the count 7.
        expect_dump(self, self.karvex.run(b"N7\nyes please\n", timeout=60), 7)
        for answers in (b"xyz\n3\ny\n", b"Quit\n"):
            result = self.karvex.run(answers, timeout=60)
            self.assertEqual((result.returncode, result.stdout.decode()), (0, BANNER), answers)

    def test_binary_bytes_are_answers_like_any_other(self):
        # Only Y, y, N and n select; a NUL or a byte with bit 7 set does not
        # (0xD9 and 0xF9 fold to 0xD9, not to Y).
        for answers in (b"\x00N\n5\n", b"\x80\n", b"\xce\n5\n"):
            result = self.karvex.run(answers, timeout=60)
            self.assertEqual((result.returncode, result.stdout.decode()), (0, BANNER), answers)
        for answer in (b"\xd9", b"\xf9", b"\x00y"):
            result = self.karvex.run(b"n\n4\n" + answer + b"\n", timeout=60)
            self.assertEqual(result.returncode, 0, answer)
            _, _, dump = split_run(self, result.stdout.decode())
            self.assertEqual(dump, "", answer)

    @skip_random_counts
    def test_binary_bytes_for_the_count_are_not_a_number(self):
        result = self.karvex.run(b"N\n\x01\x02\xff9\ny\n")
        self.assertEqual(result.returncode, 0)
        _, depth, dump = split_run(self, result.stdout.decode())
        self.assertGreater(depth, 0)
        self.assertEqual(dump, "")

    def test_a_huge_line_of_white_space_is_skipped(self):
        answers = HUGE_BLANKS + b"n" + HUGE_BLANKS + b"5" + HUGE_BLANKS + b"y\n"
        expect_dump(self, self.karvex.run(answers, timeout=300), 5)
        result = self.karvex.run(HUGE_BLANKS, timeout=300)
        self.assertEqual((result.returncode, result.stdout.decode()), (0, BANNER))

    def test_negative_counts_wrap_modulo_2_to_the_64(self):
        for count, served in ((b"-18446744073709551615", 1), (b"-18446744073709551610", 6)):
            expect_dump(self, self.karvex.run(b"n\n" + count + b"\ny\n", timeout=60), served)

    def test_what_follows_the_digits_of_a_count(self):
        # The read stops at the first character that is not a digit; what is
        # left of the line is the dump answer.
        expect_dump(self, self.karvex.run(b"n\n12yes\n", timeout=60), 12)
        expect_dump(self, self.karvex.run(b"n\n+7\ny\n", timeout=60), 7)
        for count, one_element in ((b"12abc", False), (b"1,000", True), (b"1e3", True)):
            result = self.karvex.run(b"n\n" + count + b"\ny\n", timeout=60)
            self.assertEqual((result.returncode, result.stderr), (0, b""), count)
            _, depth, dump = split_run(self, result.stdout.decode())
            self.assertEqual(dump, "", count)
            if one_element:
                self.assertEqual(depth, 0, count)

    @skip_random_counts
    def test_hexadecimal_is_a_zero_count(self):
        # "0x10" and "-0" both read as 0: a random count; "x10" is the dump
        # answer, and so no dump.
        for count in (b"0x10\n", b"-0\nn\n"):
            result = self.karvex.run(b"n\n" + count)
            self.assertEqual((result.returncode, result.stderr), (0, b""), count)
            _, depth, dump = split_run(self, result.stdout.decode())
            self.assertGreater(depth, 1000, count)
            self.assertEqual(dump, "", count)

    @skip_random_counts
    def test_count_of_zero_draws_a_random_count(self):
        result = self.karvex.run(b"N\n0\nn\n")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")
        _, depth, dump = split_run(self, result.stdout.decode())
        self.assertGreater(depth, 0)
        self.assertEqual(dump, "")


@unittest.skipIf(SANITIZED, "a sanitizer reserves terabytes of address space")
class AllocationThatCannotBeObtained(ProgramTest):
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
        expect_dump(self, run_limited(self.karvex, b"N\n100000\ny\n", ADDRESS_LIMIT), 100000)

    def test_single_run_count_beyond_the_memory(self):
        for typed, count in ((b"2147483647", 2_147_483_647),
                             (b"-18446744071562067969", 2_147_483_647),
                             (b"%d" % (ADDRESS_LIMIT // 8), ADDRESS_LIMIT // 8)):
            result = run_limited(self.karvex, b"N\n" + typed + b"\ny\n", ADDRESS_LIMIT)
            self.assertEqual(self.expect_out_of_memory(result, BANNER + COUNT_PROMPT), count)

    def test_stress_test_array_beyond_the_memory(self):
        # 64 MiB hold the program but no array of 10 million elements or more.
        result = run_limited(self.karvex, b"Y\n", 64 * 2**20)
        count = self.expect_out_of_memory(result, BANNER)
        self.assertTrue(10_000_000 <= count <= 100_000_000, count)


WRITE_FAILED = re.compile(r"karvex: cannot write to standard output: (.+)\n")


def ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


def read_then_close(program, answers, preexec_fn, read):
    """Starts program on answers, reads from its output until read says
    enough, closes the pipe and waits for the program to end: its status and
    standard error."""
    process = program.start(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=preexec_fn)
    process.stdin.write(answers)
    process.stdin.close()
    read(process.stdout)
    process.stdout.close()
    try:
        process.wait(timeout=LINE_TIMEOUT)  # one line on stderr at the most
    except subprocess.TimeoutExpired:
        raise AssertionError("still running %d s after its reader went away"
                             % LINE_TIMEOUT) from None
    with process.stderr:
        return process.returncode, process.stderr.read()


def first_bytes(out):
    out.read(100)


class OutputThatCannotBeWritten(ProgramTest):
    """Output that is lost is reported on standard error with a non-zero
    status, never passed off as success."""

    def expect_write_failure(self, returncode, stderr: bytes, cause):
        self.assertEqual(returncode, 1, stderr)
        match = WRITE_FAILED.fullmatch(stderr.decode())
        self.assertIsNotNone(match, stderr)
        self.assertEqual(match.group(1), cause)

    def test_full_disk_and_closed_descriptor(self):
        for answers in (b"n\n1000000\ny\n", b"n\n1\nn\n", b"x\n"):
            with open("/dev/full", "wb") as full:
                result = self.karvex.run(answers, stdout=full, stderr=subprocess.PIPE,
                                         timeout=300)
            self.expect_write_failure(result.returncode, result.stderr, "No space left on device")
            result = self.karvex.run(answers, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     timeout=300, preexec_fn=lambda: os.close(1))
            self.expect_write_failure(result.returncode, result.stderr, "Bad file descriptor")

    def test_reader_that_goes_away(self):
        # With SIGPIPE ignored the write fails with EPIPE, and the program
        # says so; at its default the signal ends the program as it always has.
        returncode, stderr = read_then_close(self.karvex, b"n\n1000000\ny\n", ignore_sigpipe,
                                             first_bytes)
        self.expect_write_failure(returncode, stderr, "Broken pipe")
        returncode, stderr = read_then_close(self.karvex, b"n\n1000000\ny\n", None, first_bytes)
        self.assertEqual((returncode, stderr), (-signal.SIGPIPE, b""))

    @skip_random_counts
    def test_stress_test_ends_when_its_reader_goes_away(self):
        def first_lines(out):
            for _ in range(3):
                out.readline()
        returncode, stderr = read_then_close(self.karvex, b"Y\n", ignore_sigpipe, first_lines)
        self.expect_write_failure(returncode, stderr, "Broken pipe")


@unittest.skipIf(SANITIZED, "a sanitizer needs a larger stack")
class SmallStack(ProgramTest):
    def test_sort_and_dump_on_a_64_kib_stack(self):
        # The dump's buffer alone would fill such a stack.  GNU libgomp runs
        # tasks on the creating thread's stack when its queue is long, and a
        # 32 KiB stack overflows there now and then.
        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (64 * 1024, 64 * 1024))
        expect_dump(self, self.karvex.run(b"n\n3000\ny\n", timeout=120, preexec_fn=small_stack),
                    3000)
        result = self.karvex.run(b"n\n3000000\nn\n", timeout=300, preexec_fn=small_stack)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreater(split_run(self, result.stdout.decode())[1], 0)


if __name__ == "__main__":
    main("bad_input.py PATH_TO_KARVEX [unittest options]", "karvex")
