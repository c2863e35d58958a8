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
                        read_until, skip_random_counts, split_run)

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

    def test_refused_counts_are_named_as_typed(self):
        # Refused before anything is allocated; what follows the digits stays
        # unread, as it would after any count.
        large = b"the largest count accepted is 2147483647"
        for typed, reason in ((b"-5", b"a count cannot be negative"),
                              (b"-1", b"a count cannot be negative"),
                              (b"-18446744073709551615", b"a count cannot be negative"),
                              (b"-18446744073709551616", b"a count cannot be negative"),
                              (b"2147483648", large),
                              (b"18446744073709551615", large),
                              (b"99999999999999999999999", large),
                              (b"+0002147483648", large),
                              (b"9" * 40 + b"1234", b"9" * 40 + b"... elements: " + large)):
            result = self.karvex.run(b"n\n" + typed + b"yes\ny\n", timeout=60)
            self.assertEqual((result.returncode, result.stdout.decode()),
                             (1, BANNER + COUNT_PROMPT), typed)
            if reason.startswith(b"9"):
                self.assertEqual(result.stderr, b"karvex: cannot sort " + reason + b"\n")
            else:
                self.assertEqual(result.stderr,
                                 b"karvex: cannot sort " + typed + b" elements: " + reason + b"\n")

    def test_a_sign_and_leading_zeros(self):
        expect_dump(self, self.karvex.run(b"n\n+0000000000000000000000000003\ny\n", timeout=60), 3)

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
                             (b"%d" % (ADDRESS_LIMIT // 8), ADDRESS_LIMIT // 8)):
            result = run_limited(self.karvex, b"N\n" + typed + b"\ny\n", ADDRESS_LIMIT)
            self.assertEqual(self.expect_out_of_memory(result, BANNER + COUNT_PROMPT), count)

    def test_the_array_fits_but_not_beside_the_team(self):
        # 800,000 KiB hold an array of 100 million elements (781,250 KiB)
        # alone, but not beside the program and its team of threads, which
        # start first: the array is what fails.
        result = run_limited(self.karvex, b"n\n100000000\nn\n", 800_000 * 1024)
        self.assertEqual(self.expect_out_of_memory(result, BANNER + COUNT_PROMPT), 100_000_000)

    def test_no_room_for_the_team(self):
        # The one case the program cannot report itself: without room for the
        # team's threads the runtime ends it before the banner, in its own
        # words.
        result = run_limited(self.karvex, b"n\n5\nn\n", 32 * 2**20)
        self.assertEqual(result.stdout, b"")
        err = result.stderr.decode()
        if "OMP:" in err:
            self.assertEqual(result.returncode, -signal.SIGABRT, err)
            self.assertTrue(err.startswith("OMP: Error #34: System unable to allocate necessary "
                                           "resources for OMP thread:\n"), err)
        else:
            self.assertEqual(result.returncode, 1, err)
            self.assertTrue(err.startswith("\nlibgomp: Thread creation failed: "), err)

    def test_stress_test_array_beyond_the_memory(self):
        # Once the program and its team have started (the banner is out), 64
        # MiB more address space holds no array of 10 million elements.
        process = self.karvex.start(stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
        prompt = read_until(process, [BANNER[:-1].encode()], LINE_TIMEOUT)
        with open("/proc/%d/status" % process.pid) as status:
            size = next(int(line.split()[1]) * 1024 for line in status
                        if line.startswith("VmSize:"))
        resource.prlimit(process.pid, resource.RLIMIT_AS, (size + 64 * 2**20,) * 2)
        try:
            out, err = process.communicate(b"Y\n", timeout=LINE_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the stress test did not end within %d s under the limit"
                                 % LINE_TIMEOUT) from None
        result = subprocess.CompletedProcess(process.args, process.returncode, prompt + out, err)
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
