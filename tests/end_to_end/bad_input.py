"""End-to-end tests of the bad inputs that docs/reliability.md's table lists and
that end_to_end.py does not already cover: the real binary, driven through
standard input.

Usage: bad_input.py PATH_TO_KARVEX [unittest options]

Under a sanitizer (KARVEX_E2E_SANITIZED) the rows under a lowered
address-space limit are skipped, as a sanitizer's shadow memory cannot live
with it, and so are those that need a larger stack.
"""

import contextlib
import os
import resource
import signal
import subprocess
import time
import unittest

from karvex_e2e import (LINE_TIMEOUT, RANDOM_COUNTS, RANDOM_RUN, SANITIZED, ProgramTest, Session,
                        main, output, skip_random_counts, source_constant)

# Enough address space for the program and for OpenMP thread stacks (and the
# malloc arenas of those threads) on this machine, but far too little for the
# arrays below.  libomp needs room for the sort's team at least, libgomp for
# one thread per core.
THREADS = max(os.cpu_count() or 1, source_constant("sorting/karvex", "karvex_threads"))
ADDRESS_LIMIT = 512 * 2**20 + THREADS * 96 * 2**20
# The largest count the program accepts (max_count), held as a literal.
LARGEST_COUNT = 2_147_483_647
HUGE_BLANKS = b" \t" * (16 * 2**20)  # 32 MiB of white space, no line end


def lower_the_limit(limit):
    def lower():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return lower


def run_limited(program, stdin: bytes, limit: int):
    """A run to its end under an address-space limit, its output not read
    as it comes."""
    return program.run(stdin, timeout=120, preexec_fn=lower_the_limit(limit))


def expect_dump(test, run, count):
    """Checks a passed single run that dumped count elements in order."""
    test.assertEqual((run["returncode"], run["stderr"]), (0, b""))
    elements = run["elements"]
    test.assertEqual(len(elements), count)
    test.assertEqual(elements, sorted(elements))


def expect_no_dump(test, run, answers):
    """Checks a passed single run without a dump; its depth."""
    test.assertEqual((run["returncode"], run["stderr"]), (0, b""), answers)
    test.assertIsNone(run["elements"], answers)
    return run["depth"]


def expect_ended_at_once(test, run, answers):
    test.assertEqual(run, {"returncode": 0, "stderr": b"", "asked": False}, answers)


class BadInput(ProgramTest):

    def test_answers_of_several_characters_use_their_first(self):
        # The rest of the word stays in the input and is what the next
        # question reads: "N7" is the mode N and the count 7.
        expect_dump(self, self.single_run(b"N7\nyes please\n"), 7)
        for answers in (b"xyz\n3\ny\n", b"Quit\n"):
            expect_ended_at_once(self, self.single_run(answers), answers)

    def test_binary_bytes_are_answers_like_any_other(self):
        # Only Y, y, N and n select; a NUL or a byte with bit 7 set does not
        # (0xD9 and 0xF9 fold to 0xD9, not to Y).
        for answers in (b"\x00N\n5\n", b"\x80\n", b"\xce\n5\n"):
            expect_ended_at_once(self, self.single_run(answers), answers)
        for answer in (b"\xd9", b"\xf9", b"\x00y"):
            expect_no_dump(self, self.single_run(b"n\n4\n" + answer + b"\n"), answer)

    @skip_random_counts
    def test_binary_bytes_for_the_count_are_not_a_number(self):
        answers = b"N\n\x01\x02\xff9\ny\n"
        run = self.single_run(answers, sorting=RANDOM_RUN)
        self.assertGreater(expect_no_dump(self, run, answers), 0)

    def test_a_huge_line_of_white_space_is_skipped(self):
        answers = HUGE_BLANKS + b"n" + HUGE_BLANKS + b"5" + HUGE_BLANKS + b"y\n"
        expect_dump(self, self.single_run(answers), 5)
        expect_ended_at_once(self, self.single_run(HUGE_BLANKS), "blanks")

    def test_refused_counts_are_named_as_typed(self):
        # Refused before anything is allocated; what follows the digits stays
        # unread, as it would after any count.
        negative, large = output.REFUSED_NEGATIVE, output.REFUSED_ABOVE
        for typed, refusal in ((b"-5", negative),
                               (b"-1", negative),
                               (b"-18446744073709551615", negative),
                               (b"-18446744073709551616", negative),
                               (b"%d" % (LARGEST_COUNT + 1), large),
                               (b"18446744073709551615", large),
                               (b"99999999999999999999999", large),
                               (b"+000%d" % (LARGEST_COUNT + 1), large),
                               (b"9" * 40 + b"1234", large)):
            run = self.single_run(b"n\n" + typed + b"yes\ny\n")
            self.assertEqual((run["returncode"], run["asked"], "time" in run), (1, True, False),
                             "(status, count asked, sorted) for the count %r, refused" % typed)
            shown = typed if len(typed) <= 40 else typed[:40] + b"..."
            self.assertEqual(run["stderr"].decode(),
                             refusal.format(typed=shown.decode(), largest=LARGEST_COUNT),
                             "the program's refusal is not its text in karvex_output.py, or "
                             "LARGEST_COUNT here is not max_count")

    def test_a_sign_and_leading_zeros(self):
        expect_dump(self, self.single_run(b"n\n+0000000000000000000000000003\ny\n"), 3)

    def test_what_follows_the_digits_of_a_count(self):
        # The read stops at the first character that is not a digit; what is
        # left of the line is the dump answer.
        expect_dump(self, self.single_run(b"n\n12yes\n"), 12)
        expect_dump(self, self.single_run(b"n\n+7\ny\n"), 7)
        for count, one_element in ((b"12abc", False), (b"1,000", True), (b"1e3", True)):
            depth = expect_no_dump(self, self.single_run(b"n\n" + count + b"\ny\n"), count)
            if one_element:
                self.assertEqual(depth, 0, count)

    @skip_random_counts
    def test_hexadecimal_is_a_zero_count(self):
        # "0x10" and "-0" both read as 0: a random count; "x10" is the dump
        # answer, and so no dump.
        for count in (b"0x10\n", b"-0\nn\n"):
            run = self.single_run(b"n\n" + count, sorting=RANDOM_RUN)
            self.assertGreater(expect_no_dump(self, run, count), 1000, count)

    @skip_random_counts
    def test_count_of_zero_draws_a_random_count(self):
        run = self.single_run(b"N\n0\nn\n", sorting=RANDOM_RUN)
        self.assertGreater(expect_no_dump(self, run, "0"), 0)


def expect_out_of_memory(test, run, asked):
    """Checks a run refused for want of memory, its output ended after the
    count prompt (asked) or after the mode's answer; the count it names."""
    test.assertEqual((run["returncode"], run["asked"]), (1, asked),
                     "(status, count asked): a run refused for want of memory ends with status 1 "
                     "%s the count prompt" % ("after" if asked else "before"))
    test.assertNotIn("time", run, "the run sorted an array it should have refused")
    fields = output.whole(output.NO_MEMORY, run["stderr"])
    test.assertIsNotNone(fields, "standard error is not the message %r" % str(output.NO_MEMORY))
    test.assertEqual(int(fields["bytes"]), 8 * fields["count"])
    return fields["count"]


@unittest.skipIf(SANITIZED, "a sanitizer reserves terabytes of address space")
class AllocationThatCannotBeObtained(ProgramTest):
    def test_the_same_limit_leaves_room_for_a_sort(self):
        # The control row: what fails below is the array, not the runtime.
        expect_dump(self, self.single_run(b"N\n100000\ny\n",
                                          preexec_fn=lower_the_limit(ADDRESS_LIMIT)), 100000)

    def test_single_run_count_beyond_the_memory(self):
        for typed, count in ((b"%d" % LARGEST_COUNT, LARGEST_COUNT),
                             (b"%d" % (ADDRESS_LIMIT // 8), ADDRESS_LIMIT // 8)):
            run = self.single_run(b"N\n" + typed + b"\ny\n",
                                  preexec_fn=lower_the_limit(ADDRESS_LIMIT))
            self.assertEqual(expect_out_of_memory(self, run, asked=True), count)

    def test_the_array_fits_but_not_beside_the_team(self):
        # 800,000 KiB hold an array of 100 million elements (781,250 KiB)
        # alone, but not beside the program and its team of threads, which
        # start first: the array is what fails.
        run = self.single_run(b"n\n100000000\nn\n", preexec_fn=lower_the_limit(800_000 * 1024))
        self.assertEqual(expect_out_of_memory(self, run, asked=True), 100_000_000)

    def test_no_room_for_the_team(self):
        # The one case the program cannot report itself: without room for the
        # team's threads the runtime ends it before the banner, in its own
        # words.  12 MiB hold the program but not one more thread's stack, so
        # also a team of two (libomp pinned to two cores) cannot start.
        result = run_limited(self.karvex, b"n\n5\nn\n", 12 * 2**20)
        self.assertEqual(result.stdout, b"")
        err = result.stderr.decode()
        if "OMP:" in err:
            self.assertEqual(result.returncode, -signal.SIGABRT, err)
            self.assertTrue(err.startswith(str(output.NO_TEAM_LIBOMP)), err)
        else:
            self.assertEqual(result.returncode, 1, err)
            self.assertTrue(err.startswith(str(output.NO_TEAM_LIBGOMP)), err)

    def test_stress_test_array_beyond_the_memory(self):
        # Once the program and its team have started (the mode question is
        # out), 64 MiB more address space holds no array of 10 million
        # elements.
        session = Session(self.karvex, answers=None)
        for text in (output.BANNER, output.MODE_PROMPT):
            session.expect(text, timeout=LINE_TIMEOUT, waiting_for="the mode question")
        with open("/proc/%d/status" % session.process.pid) as status:
            size = next(int(line.split()[1]) * 1024 for line in status
                        if line.startswith("VmSize:"))
        resource.prlimit(session.process.pid, resource.RLIMIT_AS, (size + 64 * 2**20,) * 2)
        session.answer(b"Y\n")
        session.expect(output.LINE_END, timeout=LINE_TIMEOUT, waiting_for="the mode's line end")
        returncode, stderr = session.end()
        run = {"returncode": returncode, "stderr": stderr, "asked": False}
        count = expect_out_of_memory(self, run, asked=False)
        self.assertTrue(RANDOM_COUNTS[0] <= count <= RANDOM_COUNTS[1], count)


# How a single run of BAND_COUNT elements ended under an address-space limit
# set before it started.
NO_TEAM, REFUSED, PASSED = "no team", "refused", "passed"
BAND_COUNT = 10_000_000
# The steps of the walk below the lowest limit a run passed at: well within
# the band where the array fits but the sort's team finds no room (about
# 1 MiB wide where it was not yet refused), and down to 16 MiB below it.
BAND_STEP = 64 * 1024
BAND_DEPTH = 16 * 2**20


def band_run(test, limit):
    """How a single run of BAND_COUNT elements ended under limit bytes of
    address space: its team could not start (the runtime's words, before the
    banner), it was refused with the message, or it passed.  Anything else
    (a signal after the banner) fails the test."""
    result = run_limited(test.karvex, b"n\n%d\nn\n" % BAND_COUNT, limit)
    what = "ulimit -v %d: status %d, %r" % (limit // 1024, result.returncode, result.stderr[:200])
    if result.stdout == b"" and result.returncode != 0:
        return NO_TEAM
    if result.returncode == 1 and output.whole(output.NO_MEMORY, result.stderr):
        return REFUSED
    test.assertEqual((result.returncode, result.stderr), (0, b""), what)
    test.assertIn(b"(verification: passed...)", result.stdout, what)
    return PASSED


@unittest.skipIf(SANITIZED, "a sanitizer reserves terabytes of address space")
class AddressSpaceBand(ProgramTest):
    def test_every_limit_below_a_passing_one_refuses_or_passes(self):
        # Under `ulimit -v` just above the array's refusal the array fitted,
        # and libomp's team then found no room for the pools of its tasks and
        # ended the run by SIGSEGV.  The lowest passing limit, by bisection,
        # then every step below it.
        low, high = 16 * 2**20, 8 * 2**30
        self.assertEqual(band_run(self, high), PASSED, "ulimit -v %d" % (high // 1024))
        while high - low > BAND_STEP:
            middle = (low + high) // 2 // 4096 * 4096
            if band_run(self, middle) == PASSED:
                high = middle
            else:
                low = middle
        outcomes = {band_run(self, limit) for limit in range(high - BAND_DEPTH, high, BAND_STEP)}
        self.assertIn(REFUSED, outcomes, "the walk did not reach the array's refusal")


@contextlib.contextmanager
def memory_cgroup(test, limit):
    """A fresh memory cgroup of limit bytes, cgroup v2 or else v1, removed
    afterwards: the preexec_fn that moves a process into it.  Skips the test,
    saying why, where the machine allows none."""
    if os.geteuid() != 0:
        test.skipTest("a memory cgroup needs root")
    with open("/proc/meminfo") as meminfo:
        available = next(int(line.split()[1]) * 1024 for line in meminfo
                         if line.startswith("MemAvailable:"))
    if available < limit + 2**30:
        test.skipTest("the machine has less than the cgroup's limit and 1 GiB available")
    if os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
        with open("/sys/fs/cgroup/cgroup.subtree_control") as control:
            if "memory" not in control.read().split():
                test.skipTest("cgroup v2 without the memory controller for its children")
        parent, limit_file = "/sys/fs/cgroup", "memory.max"
    elif os.path.exists("/sys/fs/cgroup/memory/memory.limit_in_bytes"):
        parent, limit_file = "/sys/fs/cgroup/memory", "memory.limit_in_bytes"
    else:
        test.skipTest("no memory cgroup hierarchy under /sys/fs/cgroup")
    folder = os.path.join(parent, "karvex-test-%d-%d" % (os.getpid(), time.monotonic_ns()))
    try:
        os.mkdir(folder)
        with open(os.path.join(folder, limit_file), "w") as limit_out:
            limit_out.write(str(limit))
    except OSError as error:
        if os.path.isdir(folder):
            os.rmdir(folder)
        test.skipTest("cannot make a memory cgroup in %s: %s" % (parent, error))
    procs = os.path.join(folder, "cgroup.procs")

    def join():
        with open(procs, "w") as out:
            out.write(str(os.getpid()))
    try:
        yield join
    finally:
        # Its processes have ended (each test waits for its own); the kernel
        # may take a moment to let the cgroup go.
        deadline = time.monotonic() + 10
        while True:
            try:
                os.rmdir(folder)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)


@unittest.skipIf(SANITIZED, "a sanitizer's shadow memory counts against the limit")
class MemoryLimit(ProgramTest):
    """Arrays against what a memory cgroup (as a container has) leaves: the
    allocation of an untouched array succeeds either way, so the program
    compares it with what the process may use before it fills it."""

    def test_a_single_run_sorts_what_fits_and_refuses_what_does_not(self):
        with memory_cgroup(self, 2 * 2**30) as join:
            run = self.single_run(b"n\n500000000\ny\n", preexec_fn=join)
            self.assertEqual(expect_out_of_memory(self, run, asked=True), 500_000_000)
            run = self.single_run(b"n\n100000000\nn\n", preexec_fn=join, sorting=RANDOM_RUN)
            self.assertGreater(expect_no_dump(self, run, "100000000"), 0)

    @skip_random_counts
    def test_the_stress_test_ends_with_the_message_or_runs_on(self):
        # 1 GiB holds one array of any count drawn, two of up to about 60
        # million elements: the stress test refuses the copy of a larger
        # count, or sorts on; it is never killed.
        with memory_cgroup(self, 2**30) as join:
            session = Session(self.karvex, b"Y\n", preexec_fn=join)
            session.read_start()
            for _ in range(2):
                if session.reader.read_iteration(may_end=True) is None:
                    returncode, stderr = session.end()
                    run = {"returncode": returncode, "stderr": stderr, "asked": False}
                    count = expect_out_of_memory(self, run, asked=False)
                    self.assertTrue(RANDOM_COUNTS[0] <= count <= RANDOM_COUNTS[1], count)
                    return
            session.process.terminate()
            self.assertEqual(session.end(output_ends=False), (-signal.SIGTERM, b""))


def ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


def read_then_close(program, answers, preexec_fn, read):
    """Starts program on answers, reads its output through read(session),
    closes the pipe and waits for the program to end: its status and
    standard error."""
    session = Session(program, answers, preexec_fn=preexec_fn)
    read(session)
    session.close_output()
    bound = LINE_TIMEOUT * program.slowdown
    try:
        # The program writes again once it has generated (and sorted) an
        # array; then one line on stderr at the most.
        session.process.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s on input %r still running %d s after its reader went away"
                             % (program.command, answers, bound)) from None
    return session.end(output_ends=False)


def first_bytes(session):
    """Reads what comes before the count is read."""
    session.read_start()


class OutputThatCannotBeWritten(ProgramTest):
    """Output that is lost is reported on standard error with a non-zero
    status, never passed off as success."""

    def expect_write_failure(self, returncode, stderr: bytes, cause):
        self.assertEqual(returncode, 1, stderr)
        self.assertEqual(stderr.decode(), output.WRITE_FAILED.format(reason=cause))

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
        returncode, stderr = read_then_close(self.karvex, b"Y\n", ignore_sigpipe, first_bytes)
        self.expect_write_failure(returncode, stderr, "Broken pipe")


def stdin_a_folder():
    """A preexec_fn: standard input on a folder, which a read cannot take."""
    os.dup2(os.open("/tmp", os.O_RDONLY | os.O_DIRECTORY), 0)


class InputThatCannotBeRead(ProgramTest):
    """A read that fails is reported as a write that fails is, never taken
    for the end of input, which stays what it was at every prompt."""

    def test_a_folder_and_a_closed_descriptor(self):
        for redirect, reason in ((stdin_a_folder, "Is a directory"),
                                 (lambda: os.close(0), "Bad file descriptor")):
            result = self.karvex.run(b"", timeout=60, preexec_fn=redirect)
            self.assertEqual((result.returncode, result.stderr),
                             (1, output.READ_FAILED.format(reason=reason).encode()))
            self.assertEqual(result.stdout, output.literal(output.BANNER, output.MODE_PROMPT)
                             .encode())
        # The end of input at the mode and dump questions (at the count
        # question: end_to_end.py test_count_not_read_draws_a_random_count).
        for answers in (b"", b"n\n5\n"):
            run = self.single_run(answers)
            self.assertEqual((run["returncode"], run["stderr"]), (0, b""), answers)


def file_size_limit(limit):
    def lower():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return lower


class FileSizeLimit(ProgramTest):
    def test_a_limit_that_holds_the_runtimes_file_runs(self):
        # LLVM libomp's file in /dev/shm is 1 KiB; the program tries one of
        # that size before the runtime makes its own.  GNU libgomp makes none.
        for limit in (1024, 2048, 3072):
            expect_dump(self, self.single_run(b"n\n9\ny\n", preexec_fn=file_size_limit(limit)),
                        9)
        # Below it, the runtime could not make its file: refused before the
        # banner.
        libomp = b"libomp" in subprocess.run(["ldd"] + self.karvex.command, capture_output=True,
                                             timeout=60).stdout
        if not libomp:
            expect_dump(self, self.single_run(b"n\n9\ny\n", preexec_fn=file_size_limit(0)), 9)
            return
        result = self.karvex.run(b"n\n9\ny\n", timeout=60, preexec_fn=file_size_limit(0))
        self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
        self.assertEqual(output.whole(output.NO_REGISTRATION, result.stderr),
                         {"reason": "File too large"}, result.stderr)


@unittest.skipIf(SANITIZED, "a sanitizer needs a larger stack")
class SmallStack(ProgramTest):
    def test_sort_and_dump_on_a_64_kib_stack(self):
        # The dump's buffer alone would fill such a stack.  GNU libgomp runs
        # tasks on the creating thread's stack when its queue is long, and a
        # 32 KiB stack overflows there now and then.
        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (64 * 1024, 64 * 1024))
        expect_dump(self, self.single_run(b"n\n3000\ny\n", preexec_fn=small_stack), 3000)
        run = self.single_run(b"n\n3000000\nn\n", preexec_fn=small_stack)
        self.assertGreater(expect_no_dump(self, run, "3000000"), 0)


if __name__ == "__main__":
    main("bad_input.py PATH_TO_KARVEX [unittest options]", "karvex")
