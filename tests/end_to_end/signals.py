"""How a run ends by a signal: as killed by that signal, whichever it is and
however many follow it, and with nothing left behind.  LLVM's libomp
registers the process in a file in /dev/shm that only its exit handler
removes; the program removes it as soon as the runtime has started.

Usage: signals.py PATH_TO_KARVEX [unittest options]
"""

import resource
import signal
import subprocess

from karvex_e2e import (LINE_TIMEOUT, SANITIZED, ProgramTest, files_left, main, output,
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


class EndedBySignal(ProgramTest):

    def start_stress_test(self, until, preexec_fn=no_core):
        """A stress test of the real binary, once its output holds `until`."""
        process = self.karvex.start(stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    preexec_fn=preexec_fn)
        process.stdin.write(b"Y\n")
        process.stdin.close()
        read_until(process, [until], LINE_TIMEOUT)
        return process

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


if __name__ == "__main__":
    main("signals.py PATH_TO_KARVEX [unittest options]", "karvex")
