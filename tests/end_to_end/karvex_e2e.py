"""What the end-to-end tests share, and no tests of its own: how to start the
program under test and read its output as it arrives (the texts themselves
are those of tests/support/karvex_output.py), the checks of a single run's and
a stress iteration's figures, and a throwaway Wine prefix for the Windows
executables.

A test file subclasses ProgramTest and ends with

    if __name__ == "__main__":
        karvex_e2e.main("NAME.py PATH_TO_KARVEX [unittest options]", "karvex")

which takes the binary from the command line and gives it to every test as
self.karvex, a Program.

Every process a Program starts is checked when its test ends: it has ended
(it is ended with SIGTERM if not, and gets SIGNALLED seconds for that) and
left no registration file of LLVM's OpenMP runtime in /dev/shm.

Output is read through a Session: each text must come within the bound of
what the program does before it, and the first character that cannot belong
to it fails the test, naming what was expected and what came.

With KARVEX_E2E_SANITIZED set (the sanitizer presets set it), the tests
marked skip_random_counts are skipped: under a sanitizer on 2 cores a sort of
a random count (RANDOM_COUNTS) takes minutes; every bound is
five times as long.
"""

import glob
import os
import pty
import selectors
import shutil
import subprocess
import sys
import termios
import threading
import time
import unittest

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
sys.path[:0] = [os.path.join(TESTS, "support"), os.path.join(TESTS, "documents")]
import karvex_output as output  # noqa: E402
from facts import constant as source_constant  # noqa: E402,F401
from karvex_output import END, GENERATING, PROMPTLY, SORTING_ONE, Reader  # noqa: E402

SANITIZED = bool(os.environ.get("KARVEX_E2E_SANITIZED"))
skip_random_counts = unittest.skipIf(
    SANITIZED, "sorts a random count of RANDOM_COUNTS")

# What the program writes up to the answer of the mode question, and its
# two prompts, as plain strings.
BANNER = output.literal(*output.START)
COUNT_PROMPT = output.literal(output.COUNT_PROMPT)
DUMP_PROMPT = output.literal(output.DUMP_PROMPT)

# Seconds for a single run to generate and sort a typed count of up to a few
# million elements, and a random count of up to RANDOM_COUNTS' largest, on
# a loaded two-core machine.
SMALL_RUN = 60
RANDOM_RUN = GENERATING + SORTING_ONE
# Seconds for a process to end after SIGTERM, or after its output ended.
SIGNALLED = 10
# Seconds for one line of a stress test, the generation and a sort of 100
# million elements included (for the tests that wait for one marker).
LINE_TIMEOUT = GENERATING + SORTING_ONE


# The range of the random counts (random_size_range()), held as a literal.
RANDOM_COUNTS = (10_000_000, 100_000_000)


def check_iteration_figures(test, fields, sizes=RANDOM_COUNTS):
    """Checks the figures of a passed stress iteration against each other."""
    size, t_std, t_par = fields["count"], fields["t_std"], fields["t_par"]
    test.assertTrue(sizes[0] <= size <= sizes[1], size)
    test.assertTrue(fields["passed"], fields)
    if sizes[0] >= 10_000_000:
        # Sorts of ten million elements or more take milliseconds at the least.
        test.assertTrue(t_std > 0 and t_par > 0, (t_std, t_par))
    check_comparison(test, t_std, t_par, fields["diff"], fields["ratio"], fields["speedup"])
    test.assertTrue(0 < fields["depth"] <= size, fields["depth"])


def check_iteration(test, text):
    """Checks the banner and one passed stress-test iteration, given whole,
    its figures against each other, and returns the colour sequence before
    `<-->`."""
    test.assertEqual(text[:len(BANNER)], BANNER)
    fields = output.parse_iteration(text[len(BANNER):])
    check_iteration_figures(test, fields)
    return fields["colour"]


def check_comparison(test, t_std, t_par, diff, ratio, speedup):
    """Checks the difference, ratio and speed-up of a passed iteration as
    printed against the two times."""
    test.assertEqual((diff, ratio, speedup), output.comparison(t_std, t_par), (t_std, t_par))


# ---- Starting the program -------------------------------------------------------


class Program:
    """How one program under test is started: its command, a launcher such as
    wine64 first if it needs one.  A Windows executable (a path ending in
    .exe) ends its lines with CR LF, which its Sessions read as LF, and runs
    slower under Wine, as does a sanitized build: every bound of theirs is
    `slowdown` times as long."""

    def __init__(self, command):
        self.command = list(command)
        self.windows = self.command[-1].lower().endswith(".exe")
        self.slowdown = 5 if self.windows or SANITIZED else 1

    def fold_line_ends(self, out: bytes) -> bytes:
        """The output with every CR LF folded to LF for a Windows executable;
        a bare LF or CR there would mean a stream that bypassed the text mode."""
        if not self.windows:
            return out
        unpaired = out.replace(b"\r\n", b"")
        if b"\r" in unpaired or b"\n" in unpaired:
            raise AssertionError("line ends other than CR LF: %r" % out[:200])
        return out.replace(b"\r\n", b"\n")

    def run(self, stdin: bytes, timeout, args=(), **options):
        """Runs the program with args to its end on stdin, within timeout
        seconds, for a test that does not read its standard output as it
        comes (which goes to a file, or nowhere); both outputs are captured
        unless options send them elsewhere."""
        if "stdout" not in options and "stderr" not in options:
            options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process = self.start(args, stdin=subprocess.PIPE, **options)
        try:
            out, err = process.communicate(stdin, timeout=timeout * self.slowdown)
        except subprocess.TimeoutExpired:
            end_process(process)
            raise AssertionError("%s did not end within %d s on input %r"
                                 % (process.args, timeout, stdin[:100])) from None
        if out is not None:
            out = self.fold_line_ends(out)
        if err is not None:
            err = self.fold_line_ends(err)
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)

    def start(self, args=(), **options):
        started = time.time()
        process = subprocess.Popen(self.command + list(args), **options)
        process.started = started
        process.slowdown = self.slowdown
        STARTED.append(process)
        return process


# Every process a Program started, and every Session, until the end of its
# test.
STARTED = []
SESSIONS = []


class Session:
    """A program started with its standard output read as it arrives: on a
    pipe, or on a pseudo-terminal with terminal=True.  The answers, unless
    None, are written from a thread of their own and standard input is then
    closed; standard error is collected by another."""

    def __init__(self, program, answers=b"", args=(), terminal=False, **options):
        self.program = program
        if terminal:
            master, slave = open_terminal()
            self.process = program.start(args, stdin=subprocess.PIPE, stdout=slave,
                                         stderr=subprocess.PIPE, **options)
            os.close(slave)
            self.out = master
        else:
            self.process = program.start(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, **options)
            self.out = self.process.stdout.fileno()
        SESSIONS.append(self)
        self.reader = Reader(self.out, crlf=program.windows, slowdown=program.slowdown)
        self.errors = []
        self.collector = threading.Thread(target=self.collect, daemon=True)
        self.collector.start()
        self.writer = None
        if answers is not None:
            self.answer(answers)

    def collect(self):
        self.errors.append(self.process.stderr.read())

    def answer(self, answers):
        """Writes answers to standard input and closes it."""
        def write():
            try:
                self.process.stdin.write(answers)
                self.process.stdin.close()
            except (BrokenPipeError, ValueError):  # the program ended first
                pass
        self.writer = threading.Thread(target=write, daemon=True)
        self.writer.start()

    def expect(self, *texts, timeout, waiting_for):
        return self.reader.expect(*texts, timeout=timeout, waiting_for=waiting_for)

    def read_start(self):
        self.reader.read_start()

    def close_output(self):
        """Closes the reading end of standard output."""
        if self.out is not None:
            if self.process.stdout is not None:
                self.process.stdout.close()
            else:
                os.close(self.out)
            self.out = None

    def end(self, output_ends=True):
        """The exit status and standard error once the program has ended on
        its own, its output (unless closed or output_ends is false) having
        ended with what was read."""
        if output_ends and self.out is not None:
            self.expect(END, timeout=PROMPTLY, waiting_for="end of the output")
        try:
            self.process.wait(timeout=SIGNALLED * self.program.slowdown)
        except subprocess.TimeoutExpired:
            raise AssertionError("pid %d still running %d s after its output ended"
                                 % (self.process.pid, SIGNALLED)) from None
        self.collector.join(timeout=SIGNALLED)
        return self.process.returncode, b"".join(self.errors)

    def close(self):
        self.close_output()
        if self.process.stdin and not self.process.stdin.closed and self.writer is None:
            self.process.stdin.close()
        if not self.collector.is_alive():
            self.process.stderr.close()


# The ways a single run can go: it ends after the mode's answer, after the
# count (refused), after the dump question, or after the dump.
ASKED = output.START + (output.COUNT_PROMPT,)
ANSWERED = ASKED + (output.RESULT, output.DUMP_PROMPT)
SINGLE_RUNS = (output.START + (END,), ASKED + (END,), ANSWERED + (END,),
               ANSWERED + (output.ARRAY, END))


def single_run(program, answers, sorting=SMALL_RUN, **options):
    """A single run read to its end: a dict of the exit status, standard
    error and whether the count was asked for, and, where the run got that
    far, the time, the depth and the dumped elements (None without a dump)."""
    session = Session(program, answers, **options)
    found = session.reader.read_sequence(SINGLE_RUNS, {output.RESULT: (
        sorting, "result line (after generating and sorting the array)")})
    sequence = found.pop("sequence")
    found["asked"] = output.COUNT_PROMPT in sequence
    if output.RESULT in sequence:
        found["elements"] = ([int(x) for x in found["elements"].split()]
                             if output.ARRAY in sequence else None)
    found["returncode"], found["stderr"] = session.end(output_ends=False)
    return found


def registration_files(pid, started, running=False):
    """The files of LLVM libomp's registration of the process pid, started
    at the time started, in shared memory: those it left once ended, or with
    running, those it holds while it runs.  A pid comes back on a busy
    machine, so a file of that pid counts only when it was made after the
    process started (an older one is an earlier process's, killed before it
    could remove its own) and, for an ended process that was waited for, when
    no live process holds the pid (one that does is another program's)."""
    files = []
    for name in glob.glob("/dev/shm/__KMP_REGISTERED_LIB_%d_*" % pid):
        try:
            if (os.stat(name).st_mtime >= started - 0.1
                    and (running or not os.path.exists("/proc/%d" % pid))):
                files.append(name)
        except FileNotFoundError:
            pass
    return files


def files_left(process, running=False):
    """registration_files of a process that a Program started: once it has
    been waited for, or with running while it runs."""
    return registration_files(process.pid, process.started, running)


def end_process(process):
    """Ends a process that is still running as a user would, with SIGTERM,
    and waits for it, SIGNALLED seconds at the most."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=SIGNALLED * getattr(process, "slowdown", 1))
        except subprocess.TimeoutExpired:
            process.kill()
            try:
                process.wait(timeout=SIGNALLED)
            except subprocess.TimeoutExpired:
                raise AssertionError("pid %d did not end within %d s of SIGTERM, nor of SIGKILL"
                                     % (process.pid, SIGNALLED)) from None
            raise AssertionError("pid %d did not end within %d s of SIGTERM"
                                 % (process.pid, SIGNALLED)) from None


class ProgramTest(unittest.TestCase):
    """A test case of the programs that main() took from the command line:
    self.karvex, and whatever other names the test file asked for.  Every
    process its test started has ended when the test ends, and none left a
    file in /dev/shm."""
    karvex: Program = None

    def single_run(self, answers, **options):
        return single_run(self.karvex, answers, **options)

    def tearDown(self):
        left = []
        try:
            while STARTED:
                process = STARTED.pop()
                end_process(process)
                files = files_left(process)
                for name in files:
                    os.unlink(name)  # the test fails, but leaves nothing either
                left += files
        finally:
            while SESSIONS:
                SESSIONS.pop().close()
        self.assertEqual(left, [], "files left behind in /dev/shm")


def take_arguments(usage, count):
    """The first `count` command-line arguments, taken off sys.argv so that
    unittest reads only its own options."""
    taken = sys.argv[1:count + 1]
    if len(taken) < count or any(argument.startswith("-") for argument in taken):
        sys.exit("usage: " + usage)
    del sys.argv[1:count + 1]
    return taken


def run_tests(**programs):
    """Runs the test cases of the calling script with the given Programs as
    attributes of every ProgramTest; True when all passed."""
    for name, program in programs.items():
        setattr(ProgramTest, name, program)
    return unittest.main(module="__main__", exit=False, verbosity=2).result.wasSuccessful()


def main(usage, *names):
    """Takes one binary per name from the command line and runs the tests."""
    paths = take_arguments(usage, len(names))
    sys.exit(0 if run_tests(**{name: Program([path]) for name, path in zip(names, paths)}) else 1)


# ---- Waiting for a marker -----------------------------------------------------------


def read_until(process, markers, timeout):
    """Standard output of a running process up to the end of the first
    occurrence of each marker in turn, all within timeout seconds."""
    out = b""
    end = 0
    deadline = time.monotonic() + timeout
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        for marker in markers:
            while out.find(marker, end) < 0:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    raise AssertionError("no %r within %d s: %r" % (marker, timeout, out[-300:]))
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError("output ended before %r: %r" % (marker, out[-300:]))
                out += chunk
            end = out.find(marker, end) + len(marker)
    return out[:end]


def open_terminal():
    """A pseudo-terminal without line-end translation, so that the bytes
    arrive as written: its master and slave descriptors."""
    master, slave = pty.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


# ---- Wine -------------------------------------------------------------------------


def wine_program(variable, name):
    """Where Wine's program `name` is: $variable, the PATH, or Debian's
    /usr/lib/wine; ends the script when there is none."""
    found = os.environ.get(variable) or shutil.which(name)
    if not found and os.access("/usr/lib/wine/" + name, os.X_OK):
        found = "/usr/lib/wine/" + name
    if not found:
        sys.exit("%s not found (Debian: apt-get install wine64)" % name)
    return found


def start_wine(prefix, wine, wineserver):
    """A fresh prefix, its wineserver kept running and its services started,
    all with their standard streams on /dev/null: a wineserver that a test's
    process started would inherit that process's pipes and hold them open
    for seconds after it ended.  The server outlives the last program of the
    prefix by a minute at most, should the script be killed before it can
    end them."""
    os.environ["WINEPREFIX"] = prefix
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=d"
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, check=True, timeout=300)
    subprocess.run([wineserver, "-p60"], **quiet)
    subprocess.run([wine, "wineboot", "--init"], **quiet)


def stop_wine(prefix, wineserver):
    """Ends every process of the prefix and its wineserver, then removes
    the prefix."""
    try:
        subprocess.run([wineserver, "-k"], stdin=subprocess.DEVNULL, timeout=60)
        subprocess.run([wineserver, "-w"], stdin=subprocess.DEVNULL, timeout=60)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
