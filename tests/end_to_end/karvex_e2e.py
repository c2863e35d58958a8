"""What the end-to-end tests share, and no tests of its own: how to start the
program under test and run it, its screens' texts, splitting a run into its
screens, reading a stress test from a pipe or a pseudo-terminal, and a
throwaway Wine prefix for the Windows executables.

A test file subclasses ProgramTest and ends with

    if __name__ == "__main__":
        karvex_e2e.main("NAME.py PATH_TO_KARVEX [unittest options]", "karvex")

which takes the binary from the command line and gives it to every test as
self.karvex, a Program.

Every process a Program starts is checked when its test ends: it has ended
(it is ended with SIGTERM if not) and left no registration file of LLVM's
OpenMP runtime in /dev/shm.

With KARVEX_E2E_SANITIZED set (the sanitizer presets set it), the tests
marked skip_random_counts are skipped: under a sanitizer on 2 cores a sort of
a random count of 10 to 100 million elements takes minutes.
"""

import glob
import os
import pty
import re
import select
import selectors
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

SANITIZED = bool(os.environ.get("KARVEX_E2E_SANITIZED"))
skip_random_counts = unittest.skipIf(
    SANITIZED, "sorts a random count of 10 to 100 million elements")

# ---- The screens --------------------------------------------------------------

BANNER = "Karvex v.1.00 by Doranek\n\nDo you want to run stress test first [Y/N]?\n"
COUNT_PROMPT = "Enter the number of data items N = "
DUMP_PROMPT = "Do you want to output the array [Y/N]?"
RESULT = re.compile(
    r"Execution Time: (-?\d+) ms depth = (\d+) \(verification: passed\.\.\.\)\n")

TIMES = (
    r"sorting an array\.\.\.\n"
    r"array size = (\d+) execution time \(std::sort\): (-?\d+) ms "
    r"(?P<colour>(?:\x1b\[[0-9;]*m)?)"
    r"<--> \(internal::karvex\): (-?\d+) ms \n")
ITERATION = re.compile(
    TIMES +
    r"verification: passed\.\.\. \[ time_diff: (\d+\.\d\d) ms \("
    r"ratio: (-?\d+\.\d\d|n/a)% \((\d+\.\d\d|n/a)x faster\)\) depth = (\d+) \]\n"
    r"\n")
FAILED_ITERATION = re.compile(
    TIMES + r"verification: failed at pos: (?P<position>\d+)\n(?P<dump>(?:\d+ )+)\n\n")

# Seconds for one line of a stress test on a loaded two-core machine, the
# generation and a sort of 100 million elements included.
LINE_TIMEOUT = 300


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


def check_iteration(test, text):
    """Checks the banner and one passed stress-test iteration, its figures
    against each other, and returns the colour sequence before `<-->`."""
    test.assertTrue(text.startswith(BANNER), text[:200])
    match = ITERATION.fullmatch(text[len(BANNER):])
    test.assertIsNotNone(match, repr(text))
    size, t_std, t_par = (int(match.group(k)) for k in (1, 2, 4))
    test.assertGreaterEqual(size, 10_000_000)
    test.assertLessEqual(size, 100_000_000)
    # Sorts of ten million elements or more take milliseconds at the least.
    test.assertTrue(t_std > 0 and t_par > 0, (t_std, t_par))
    check_comparison(test, t_std, t_par, *match.group(5, 6, 7))
    depth = int(match.group(8))
    test.assertTrue(0 < depth <= size, depth)
    return match.group("colour")


def check_comparison(test, t_std, t_par, diff, ratio, speedup):
    """Checks the difference, ratio and speed-up of a passed iteration as
    printed against the two times."""
    test.assertEqual(diff, "%.2f" % abs(t_std - t_par))
    if t_std > 0 and t_par > 0:
        q = t_par / t_std
        test.assertEqual(ratio, "%.2f" % ((q - 1) * 100))
        test.assertEqual(speedup, "%.2f" % (1 / q))
    else:
        test.assertEqual((ratio, speedup), ("n/a", "n/a"))


# ---- Starting the program -------------------------------------------------------


class Program:
    """How one program under test is started: its command, a launcher such as
    wine64 first if it needs one.  A Windows executable (a path ending in
    .exe) ends its lines with CR LF; run() folds them to LF."""

    def __init__(self, command):
        self.command = list(command)
        self.windows = self.command[-1].lower().endswith(".exe")

    def fold_line_ends(self, out: bytes) -> bytes:
        """The output with every CR LF folded to LF for a Windows executable;
        a bare LF or CR there would mean a stream that bypassed the text mode."""
        if not self.windows:
            return out
        unpaired = out.replace(b"\r\n", b"")
        if b"\r" in unpaired or b"\n" in unpaired:
            raise AssertionError("line ends other than CR LF: %r" % out[:200])
        return out.replace(b"\r\n", b"\n")

    def run(self, stdin: bytes, timeout=None, args=(), **options):
        """Runs the program with args to its end on stdin, within timeout
        seconds (LINE_TIMEOUT unless given); both outputs are captured unless
        options send them elsewhere."""
        timeout = timeout or LINE_TIMEOUT
        if "stdout" not in options and "stderr" not in options:
            options.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process = self.start(args, stdin=subprocess.PIPE, **options)
        try:
            out, err = process.communicate(stdin, timeout=timeout)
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
        STARTED.append(process)
        return process


# Every process a Program started, until the end of its test.
STARTED = []


def registration_files(process):
    """LLVM libomp's registration of a process in shared memory, which it
    removes when the process exits.  A file of an earlier process with the
    same pid, killed before it could remove its own, is older than the
    process and not counted."""
    files = []
    for name in glob.glob("/dev/shm/__KMP_REGISTERED_LIB_%d_*" % process.pid):
        try:
            if os.stat(name).st_mtime >= process.started - 0.1:
                files.append(name)
        except FileNotFoundError:
            pass
    return files


def end_process(process):
    """Ends a process that is still running as a user would, with SIGTERM,
    and waits for it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError("pid %d did not end within 60 s of SIGTERM" % process.pid)


class ProgramTest(unittest.TestCase):
    """A test case of the programs that main() took from the command line:
    self.karvex, and whatever other names the test file asked for.  Every
    process its test started has ended when the test ends, and none left a
    file in /dev/shm."""
    karvex: Program = None

    def tearDown(self):
        left = []
        while STARTED:
            process = STARTED.pop()
            end_process(process)
            files = registration_files(process)
            for name in files:
                os.unlink(name)  # the test fails, but leaves nothing either
            left += files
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


# ---- Reading a stress test --------------------------------------------------------


def read_first_iteration(fd, process):
    """Reads from fd up to its second empty line: the banner's and the first
    iteration's, or, from a stress test without a banner, those of the first
    two iterations.  Each line must come within LINE_TIMEOUT of the one
    before it.  Then ends the process and returns the text up to there."""
    data = b""
    try:
        while data.count(b"\n\n") < 2:
            ready, _, _ = select.select([fd], [], [], LINE_TIMEOUT)
            if not ready:
                raise AssertionError("no line within %d s while reading up to the second "
                                     "empty line; so far: %r" % (LINE_TIMEOUT, data[-300:]))
            try:
                chunk = os.read(fd, 65536)
            except OSError:  # a terminal whose other side is closed
                chunk = b""
            if not chunk:
                raise AssertionError("output ended before the second empty line: %r"
                                     % data[-300:])
            data += chunk
    finally:
        end_process(process)
    second = data.index(b"\n\n", data.index(b"\n\n") + 2)
    return data[:second + 2].decode()


def read_until(process, markers, timeout):
    """Standard output of a running process up to the end of the first
    occurrence of each marker in turn."""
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
