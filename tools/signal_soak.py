#!/usr/bin/env python3
"""Ends the stress test again and again by signals, and fails on any run
that ends otherwise than as killed by the right signal, leaves its OpenMP
runtime's file in /dev/shm, or does not end.

    tools/signal_soak.py BINARY [RUNS] [--within SECONDS] [-- LAUNCHER...]
    tools/signal_soak.py build/gcc/karvex 1000 -- taskset -c 0,1

Half the runs get one signal at a random moment from the start on (during
start-up, generation, the sorts or the check); the others, once the banner is
out, get two signals back to back.  Every signal that ends a process by
default is drawn, SIGKILL included.  A run passes when it ends as killed by
the first signal, or by the second where the first dumps a core: such a
signal is taken when the process runs next, not when it is sent, so one
right behind it may come first, for every program (/bin/sleep too).  A
SIGKILL during start-up, before the runtime's file is removed, may leave it:
counted apart, not a failure.  Cores are off.  The last line sums it up;
CTest runs 40 runs of it within 300 seconds (signal_soak_quick).

The whole soak ends within SECONDS (by default 60 and 10 a run): every wait
of a run is cut to what is left of them, and the soak fails when they are
used up.  A run that does not end after its signals stops the soak at once,
as every later run would wait as long.
"""

import os
import random
import resource
import signal
import subprocess
import sys
import time

import pexpect
import pexpect.fdpexpect

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests",
                                "end_to_end"))
from karvex_e2e import registration_files  # noqa: E402

ENDING = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGABRT, signal.SIGALRM,
          signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGVTALRM,
          signal.SIGPROF, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSEGV, signal.SIGBUS,
          signal.SIGFPE, signal.SIGILL, signal.SIGTRAP, signal.SIGSYS, signal.SIGSTKFLT,
          signal.SIGPWR, signal.SIGRTMIN + 1, signal.SIGKILL]
# A sanitizer (KARVEX_E2E_SANITIZED) reports a crash itself and ends the
# process its own way.
if os.environ.get("KARVEX_E2E_SANITIZED"):
    ENDING = [n for n in ENDING
              if n not in (signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL)]
DUMPS_CORE = {signal.SIGQUIT, signal.SIGABRT, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGSEGV,
              signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGTRAP, signal.SIGSYS}
BANNER_END = b"[Y/N]?"
# Seconds for the banner on a loaded machine, and for a process to end once
# a signal that ends it was sent.
BANNER_TIMEOUT = 120
END_TIMEOUT = 30


def name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def left(deadline):
    """Seconds until deadline, none below 0."""
    return max(0.0, deadline - time.monotonic())


def wait_for_banner(process, bound):
    reader = pexpect.fdpexpect.fdspawn(process.stdout.fileno())
    try:
        reader.expect_exact(BANNER_END, timeout=bound)
    except pexpect.TIMEOUT:
        return "no banner within %d s: %r" % (bound, reader.before[-200:])
    except pexpect.EOF:
        try:
            status = process.wait(timeout=1)
        except subprocess.TimeoutExpired:
            status = "none yet"
        return "output ended before the banner, status %s: %r" % (status, reader.before[-200:])
    return None


def kill(process):
    """SIGKILL, which nothing blocks, and a wait of END_TIMEOUT at most."""
    process.kill()
    try:
        process.wait(timeout=END_TIMEOUT)
    except subprocess.TimeoutExpired:
        pass


def one_run(command, two_signals, deadline):
    """Returns what went wrong, or None, whether a SIGKILL during start-up
    left the file, and whether the process failed to end."""
    # A launcher such as taskset replaces itself by the binary: the pid stays.
    started = time.time()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               preexec_fn=no_core)
    process.stdin.write(b"Y\n")
    process.stdin.close()
    first, second = random.choice(ENDING), None
    if two_signals:
        problem = wait_for_banner(process, min(BANNER_TIMEOUT, left(deadline)))
        if problem:
            kill(process)
            return problem, False, True
        time.sleep(random.choice([0, random.random() * 0.01, random.random() * 1.5]))
        second = random.choice(ENDING)
    else:
        time.sleep(random.choice([0, random.random() * 0.005, random.random() * 0.2,
                                  random.random() * 2]))
    os.kill(process.pid, first)
    if second:
        os.kill(process.pid, second)
    sent = name(first) + (" then " + name(second) if second else "")
    bound = min(END_TIMEOUT, left(deadline))
    try:
        status = process.wait(timeout=bound)
    except subprocess.TimeoutExpired:
        kill(process)
        if bound < END_TIMEOUT:
            return "%s: still running when the soak's bound passed" % sent, False, True
        return "%s: still running %d s later" % (sent, bound), False, True
    # The file goes before the banner is written: without a banner in what
    # the process wrote, the signal came during start-up.
    with process.stdout:
        early = BANNER_END not in process.stdout.read()
    files = registration_files(process.pid, started)
    for file in files:
        os.unlink(file)
    if files and first == signal.SIGKILL and early:
        return None, True, False
    if files:
        return "%s: left %s" % (sent, files), False, False
    allowed = {-first} | ({-second} if second and first in DUMPS_CORE else set())
    if status not in allowed:
        return "%s: ended with status %d" % (sent, status), False, False
    return None, False, False


def main():
    arguments = sys.argv[1:]
    launcher = []
    if "--" in arguments:
        launcher = arguments[arguments.index("--") + 1:]
        arguments = arguments[:arguments.index("--")]
    within = None
    if "--within" in arguments[:-1]:
        at = arguments.index("--within")
        within = float(arguments[at + 1])
        del arguments[at:at + 2]
    if not 1 <= len(arguments) <= 2:
        sys.exit(__doc__)
    command = launcher + [arguments[0]]
    runs = int(arguments[1]) if len(arguments) == 2 else 100
    within = 60 + 10 * runs if within is None else within
    deadline = time.monotonic() + within
    failures = kills_at_start = done = 0
    for run in range(runs):
        if left(deadline) <= 0:
            failures += 1
            print("stopped: the soak's bound of %g s passed" % within, flush=True)
            break
        problem, left_at_start, hung = one_run(command, run % 2 == 1, deadline)
        done += 1
        kills_at_start += left_at_start
        if problem:
            failures += 1
            print("run %d: %s" % (run, problem), flush=True)
        if hung:
            print("stopped: a run that did not end in time", flush=True)
            break
    print("%d of %d runs, %d failed; %d SIGKILLs during start-up left the file"
          % (done, runs, failures, kills_at_start))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
