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

Output is read through a Session, with pexpect: each text must come within
the bound of what the program does before it, and the first character that
cannot belong to it fails the test, naming what was expected and what came,
and the run: its command and answers, its exit status or that it still runs,
its standard error and the last lines of its output.

With KARVEX_E2E_SANITIZED set (the sanitizer presets set it), the tests
marked skip_random_counts are skipped: under a sanitizer on 2 cores a sort of
a random count (RANDOM_COUNTS) takes minutes; every bound is
five times as long.
"""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import pexpect
import pexpect.fdpexpect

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
            output.HUNG.append("end of %s" % " ".join(process.args))
            raise AssertionError("%s did not end within %d s on input %r"
                                 % (process.args, timeout, stdin[:100])) from None
        if out is not None:
            out = self.fold_line_ends(out)
        if err is not None:
            err = self.fold_line_ends(err)
        done = subprocess.CompletedProcess(process.args, process.returncode, out, err)
        LAST_RUN[:] = [lambda: describe_run(done.args, stdin, "ended with status %d" % done.returncode,
                                            done.stderr, (done.stdout or b"").decode("latin-1"))]
        return done

    def start(self, args=(), terminal=False, **options):
        """The program started with args: a subprocess.Popen, or with
        terminal a TerminalProcess."""
        started = time.time()
        if terminal:
            process = TerminalProcess(self.command + list(args), **options)
        else:
            process = subprocess.Popen(self.command + list(args), **options)
        process.started = started
        process.slowdown = self.slowdown
        STARTED.append(process)
        return process


# Every process a Program started, and every Session, until the end of its
# test; and how to describe the last run a test made, for its failures.
STARTED = []
SESSIONS = []
LAST_RUN = []


def describe_run(args, answers, state, err, out):
    """A run for a failure's message: its command, answers, status (or that
    it still runs), standard error and the last lines of its output."""
    last = "\n".join(out.rstrip("\n").split("\n")[-5:])[-600:]
    return ("\n  run: %s, answers %r, %s\n  standard error: %r\n"
            "  last lines of the output:\n%s"
            % (" ".join(args), (answers or b"")[:200], state, (err or b"")[-600:], indent(last)))


class RunFailure(AssertionError):
    """A failed check of a ProgramTest: its message names the last run the
    test made."""

    def __init__(self, message=""):
        super().__init__(message + (LAST_RUN[0]() if LAST_RUN else ""))


class TerminalProcess:
    """A program that pexpect runs on a pseudo-terminal of its own, for its
    standard input and output, with its standard error in a file: as much of
    subprocess.Popen as the tests use of it."""

    def __init__(self, command, preexec_fn=None, env=None, cwd=None):
        self.args = command
        self.stdin = self.stdout = None
        self.stderr = tempfile.NamedTemporaryFile(prefix="karvex-stderr-")

        # pexpect closes every descriptor above 2 before it calls this in the
        # child, so the file is opened again by its name.
        def child(path=self.stderr.name):
            fd = os.open(path, os.O_WRONLY)
            os.dup2(fd, 2)
            os.close(fd)
            if preexec_fn is not None:
                preexec_fn()
        self.spawn = pexpect.spawn(command[0], command[1:], env=env, cwd=cwd, echo=False,
                                   preexec_fn=child)
        self.pid = self.spawn.pid

    @property
    def returncode(self):
        if self.spawn.isalive():
            return None
        return -self.spawn.signalstatus if self.spawn.signalstatus else self.spawn.exitstatus

    def poll(self):
        return self.returncode

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.spawn.isalive():
            if deadline is not None and time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(self.args, timeout)
            time.sleep(0.02)
        return self.returncode

    def terminate(self):
        self.spawn.kill(signal.SIGTERM)

    def kill(self):
        self.spawn.kill(signal.SIGKILL)

    def errors(self):
        """What the program wrote to standard error so far."""
        self.stderr.seek(0)
        return self.stderr.read()


class Session:
    """A program started with its standard output read as it arrives: on a
    pipe, or on a pseudo-terminal with terminal=True.  The answers, unless
    None, are written (from a thread of their own on a pipe) and standard
    input is then closed, or on a terminal ended; standard error is
    collected.  A failure of a wait names the run (describe)."""

    def __init__(self, program, answers=b"", args=(), terminal=False, **options):
        self.program = program
        self.answers = answers
        self.terminal = terminal
        self.errors = []
        self.writer = None
        if terminal:
            self.process = program.start(args, terminal=True, **options)
            spawn = self.process.spawn
            self.out = spawn.child_fd
            self.collector = None
        else:
            self.process = program.start(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, **options)
            self.out = self.process.stdout.fileno()
            spawn = pexpect.fdpexpect.fdspawn(self.out)
            self.collector = threading.Thread(target=self.collect, daemon=True)
            self.collector.start()
        SESSIONS.append(self)
        LAST_RUN[:] = [self.describe]
        # A terminal turns each LF into CR LF, as a Windows program writes it.
        self.reader = Reader(spawn=spawn, crlf=program.windows or terminal,
                             slowdown=program.slowdown)
        self.reader.describe = self.describe
        if answers is not None:
            self.answer(answers)

    def collect(self):
        self.errors.append(self.process.stderr.read())

    def answer(self, answers):
        """Writes answers to standard input and closes it (on a terminal: the
        end of input, after a line or after what is left of one)."""
        if self.terminal:
            spawn = self.process.spawn
            spawn.send(answers)
            spawn.sendeof()
            if answers and not answers.endswith(b"\n"):
                spawn.sendeof()
            return

        def write():
            try:
                self.process.stdin.write(answers)
                self.process.stdin.close()
            except (BrokenPipeError, ValueError):  # the program ended first
                pass
        self.writer = threading.Thread(target=write, daemon=True)
        self.writer.start()

    def stderr_so_far(self):
        if self.terminal:
            return self.process.errors()
        if self.collector is not None and self.process.poll() is not None:
            self.collector.join(timeout=1)
        return b"".join(self.errors)

    def describe(self):
        """The run, for a failure's message: command, answers, its status or
        that it still runs, its standard error and its last lines."""
        try:
            state = "pid %d, ended with status %s" % (self.process.pid,
                                                       self.process.wait(timeout=1))
        except subprocess.TimeoutExpired:
            state = "pid %d, still running" % self.process.pid
        return describe_run(self.process.args, self.answers, state, self.stderr_so_far(),
                            self.reader.data)

    def expect(self, *texts, timeout, waiting_for):
        return self.reader.expect(*texts, timeout=timeout, waiting_for=waiting_for)

    def read_start(self):
        self.reader.read_start()

    def close_output(self):
        """Closes the reading end of standard output."""
        if self.out is not None:
            if self.terminal:
                self.process.spawn.close(force=True)
            else:
                self.process.stdout.close()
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
            output.HUNG.append("end of pid %d" % self.process.pid)
            raise AssertionError("pid %d still running %d s after its output ended%s"
                                 % (self.process.pid, SIGNALLED, self.describe())) from None
        if self.collector is not None:
            self.collector.join(timeout=SIGNALLED)
        return self.process.returncode, self.stderr_so_far()

    def close(self):
        self.close_output()
        if self.terminal:
            self.process.stderr.close()
            return
        if self.process.stdin and not self.process.stdin.closed and self.writer is None:
            self.process.stdin.close()
        if not self.collector.is_alive():
            self.process.stderr.close()


def indent(text):
    return "\n".join("    " + line for line in text.split("\n"))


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
    failureException = RunFailure

    def run(self, result=None):
        """Runs the case, and stops the script after a case whose run did
        not go on (output.HUNG): every later run would wait as long."""
        outcome = super().run(result)
        if output.HUNG and result is not None and not result.shouldStop:
            print("\nstopped after a run that did not go on: no %s" % output.HUNG[0],
                  file=sys.stderr, flush=True)
            result.stop()
        return outcome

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
        LAST_RUN.clear()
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
    attributes of every ProgramTest; True when all passed.  unittest names
    each case skipped, with its reason, and ends with "OK (skipped=N)",
    which CTest reports as Skipped (tests/CMakeLists.txt)."""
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
    occurrence of each marker in turn, all within timeout seconds; a failure
    names the process, and its status and standard error once it ended."""
    reader = pexpect.fdpexpect.fdspawn(process.stdout.fileno())
    deadline = time.monotonic() + timeout
    out = b""
    for marker in markers:
        try:
            reader.expect_exact(marker, timeout=max(0, deadline - time.monotonic()))
        except (pexpect.TIMEOUT, pexpect.EOF) as error:
            out += reader.before
            came = ("no %r within %d s" % (marker, timeout) if isinstance(error, pexpect.TIMEOUT)
                    else "output ended before %r" % marker)
            if isinstance(error, pexpect.TIMEOUT):
                output.HUNG.append(repr(marker))
            raise AssertionError("%s: %r\n  run: %s" % (came, out[-300:], ended_run(process))) \
                from None
        out += reader.before + reader.after
    return out


def ended_run(process):
    """The command and pid of a process, and, once it has ended (within a
    second), its status and standard error (when it was a pipe)."""
    try:
        status = process.wait(timeout=1)
    except subprocess.TimeoutExpired:
        return "%s, pid %d, still running" % (" ".join(process.args), process.pid)
    err = process.stderr.read()[-600:] if process.stderr else None
    return "%s, pid %d, ended with status %d, standard error %r" % (
        " ".join(process.args), process.pid, status, err)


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
