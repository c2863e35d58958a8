"""How a run ends by a signal: as killed by that signal, whichever it is and
however many follow it, and with nothing left behind.  LLVM's libomp
registers the process in a file in /dev/shm that only its exit handler
removes; the program removes it as soon as the runtime has started.  As
the first process of a pid namespace (AsFirstProcess, under unshare; root
only), SIGINT, SIGTERM and SIGHUP end it with 128 plus the signal's number.

Usage: signals.py PATH_TO_KARVEX [unittest options]
"""

import glob
import os
import resource
import shutil
import signal
import subprocess
import time

from karvex_e2e import (LINE_TIMEOUT, SANITIZED, Program, ProgramTest, files_left, main, output,
                        read_until)

# What the program has written when its stress test has begun an iteration,
# and when it waits for the mode's answer.
SORTING = output.literal(output.SORTING).encode()
MODE_PROMPT = output.literal(output.MODE_PROMPT).encode()

# The signals whose default action ends the process, that can come from
# outside it, and those of a crash; the core some of them dump is turned off.
ENDING = (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGABRT, signal.SIGALRM,
          signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGVTALRM,
          signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ)
# A sanitizer reports the crash signals itself and ends the process its own
# way.
CRASHES = () if SANITIZED else (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL)
# Seconds a process may take to end once a signal that ends it was sent.
END_TIMEOUT = 30


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def loads_libomp(pid):
    with open("/proc/%d/maps" % pid) as maps:
        return "/libomp" in maps.read()


class StressTest(ProgramTest):

    def start_stress_test(self, until, preexec_fn=no_core):
        """A stress test of the real binary, once its output holds `until`."""
        process = self.karvex.start(stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    preexec_fn=preexec_fn)
        process.stdin.write(b"Y\n")
        process.stdin.close()
        read_until(process, [until], LINE_TIMEOUT)
        return process


class EndedBySignal(StressTest):

    def expect_killed(self, process, number, what):
        try:
            process.wait(timeout=END_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s: still running %d s after %s"
                                 % (what, END_TIMEOUT, number.name)) from None
        process.stdout.close()
        # -N for Python: 128 + N to a shell.
        self.assertEqual(process.returncode, -number, what)
        self.assertEqual(files_left(process), [], what)

    def test_each_signal_ends_a_stress_iteration_as_killed_and_leaves_nothing(self):
        for number in ENDING + CRASHES + (signal.SIGKILL,):
            process = self.start_stress_test(SORTING)
            if loads_libomp(process.pid):
                self.assertEqual(files_left(process, running=True), [],
                                 "libomp's file is still there while the program runs")
            process.send_signal(number)
            self.expect_killed(process, number, number.name)

    def test_a_second_signal_changes_nothing(self):
        pairs = ((signal.SIGINT, signal.SIGINT), (signal.SIGTERM, signal.SIGTERM),
                 (signal.SIGTERM, signal.SIGINT), (signal.SIGHUP, signal.SIGTERM))
        for round_number in range(20):
            for first, second in pairs:
                # At any moment from the prompt on: generating, sorting or
                # checking the first iteration.
                process = self.start_stress_test(MODE_PROMPT)
                if round_number % 2:
                    read_until(process, [SORTING], LINE_TIMEOUT)
                process.send_signal(first)
                process.send_signal(second)
                self.expect_killed(process, first, "%s then %s, round %d"
                                   % (first.name, second.name, round_number))

    def test_a_signal_ignored_at_start_stays_ignored(self):
        def ignore_hangup_and_interrupt():
            no_core()
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        process = self.start_stress_test(SORTING, ignore_hangup_and_interrupt)
        process.send_signal(signal.SIGHUP)
        process.send_signal(signal.SIGINT)
        with self.assertRaises(subprocess.TimeoutExpired):
            process.wait(timeout=1)
        process.terminate()
        self.expect_killed(process, signal.SIGTERM, "SIGTERM after ignored ones")


def child_of(pid):
    """The one child of process pid, once it has one (within LINE_TIMEOUT)."""
    deadline = time.monotonic() + LINE_TIMEOUT
    while time.monotonic() < deadline:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
            found = children.read().split()
        if found:
            return int(found[0])
        time.sleep(0.05)
    raise AssertionError("pid %d started no child within %d s" % (pid, LINE_TIMEOUT))


def first_process_files(started):
    """libomp's files of a process that is pid 1 in its namespace, made
    since started."""
    return [name for name in glob.glob("/dev/shm/__KMP_REGISTERED_LIB_1_*")
            if os.stat(name).st_mtime >= started - 0.1]


class AsFirstProcess(StressTest):
    """The program as the first process of a pid namespace, as in a
    container without an init, which the kernel sends only the signals it
    handles.  unshare -f exits with its child's status."""

    def setUp(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a pid namespace needs root and unshare (util-linux)")
        unshare = ["unshare", "--pid", "--fork", "--mount-proc"]
        tried = subprocess.run(unshare + ["true"], capture_output=True, timeout=60)
        if tried.returncode != 0:
            self.skipTest("%s is not allowed here: %s"
                          % (" ".join(unshare), tried.stderr.decode(errors="replace").strip()))
        self.karvex = Program(unshare + self.karvex.command)

    def end_first_process(self, signals, what, until=SORTING, preexec_fn=no_core):
        process = self.start_stress_test(until, preexec_fn)
        child = child_of(process.pid)
        self.assertEqual(first_process_files(process.started), [],
                         "%s: libomp's file is still there while the program runs" % what)
        for number in signals:
            os.kill(child, number)
        try:
            process.wait(timeout=END_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("%s: still running %d s after the signal"
                                 % (what, END_TIMEOUT)) from None
        process.stdout.close()
        self.assertEqual(first_process_files(process.started), [], what)
        return process.returncode

    def test_interrupt_terminate_and_hangup_end_it_with_128_and_their_number(self):
        # At any moment from the prompt on, again and again: the program as
        # pid 1 has a handler that must end it wherever it comes.
        for round_number in range(10):
            for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                what = "%s, round %d" % (number.name, round_number)
                until = SORTING if round_number % 2 else MODE_PROMPT
                self.assertEqual(self.end_first_process([number], what, until), 128 + number,
                                 what)

    def test_two_signals_end_it_by_one_of_them(self):
        for first, second in ((signal.SIGINT, signal.SIGTERM), (signal.SIGTERM, signal.SIGHUP)):
            what = "%s then %s" % (first.name, second.name)
            self.assertIn(self.end_first_process([first, second], what),
                          (128 + first, 128 + second), what)

    def test_a_signal_it_does_not_handle_does_not_end_it(self):
        # SIGUSR1 has no handler, and the kernel drops it; SIGINT ignored
        # when the program started stays ignored.  SIGTERM then ends it.
        def ignore_interrupt():
            no_core()
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        for number, preexec_fn in ((signal.SIGUSR1, no_core), (signal.SIGINT, ignore_interrupt)):
            process = self.start_stress_test(SORTING, preexec_fn)
            child = child_of(process.pid)
            os.kill(child, number)
            with self.assertRaises(subprocess.TimeoutExpired, msg=number.name):
                process.wait(timeout=1)
            os.kill(child, signal.SIGTERM)
            process.wait(timeout=END_TIMEOUT)
            process.stdout.close()
            self.assertEqual(process.returncode, 128 + signal.SIGTERM, number.name)


if __name__ == "__main__":
    main("signals.py PATH_TO_KARVEX [unittest options]", "karvex")
