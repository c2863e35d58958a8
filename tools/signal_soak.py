#!/usr/bin/env python3
"""Ends the stress test again and again by signals, and fails on any run
that ends otherwise than as killed by the right signal, leaves its OpenMP
runtime's file in /dev/shm, or does not end.

    tools/signal_soak.py BINARY [RUNS] [-- LAUNCHER...]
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
CTest runs 40 runs of it (signal_soak_quick).
"""

import glob
import os
import random
import resource
import select
import signal
import subprocess
import sys
import time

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


def wait_for_banner(process):
    out = b""
    deadline = time.monotonic() + BANNER_TIMEOUT
    while BANNER_END not in out:
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([process.stdout], [], [], remaining)[0]:
            return "no banner within %d s" % BANNER_TIMEOUT
        chunk = os.read(process.stdout.fileno(), 4096)
        if not chunk:
            return "output ended before the banner: %r" % out[-200:]
        out += chunk
    return None


def one_run(command, two_signals):
    """Returns what went wrong, or None, and whether a SIGKILL during
    start-up left the file."""
    # A launcher such as taskset replaces itself by the binary: the pid stays.
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               preexec_fn=no_core)
    process.stdin.write(b"Y\n")
    process.stdin.close()
    first, second = random.choice(ENDING), None
    if two_signals:
        problem = wait_for_banner(process)
        if problem:
            process.kill()
            process.wait()
            return problem, False
        time.sleep(random.choice([0, random.random() * 0.01, random.random() * 1.5]))
        second = random.choice(ENDING)
    else:
        time.sleep(random.choice([0, random.random() * 0.005, random.random() * 0.2,
                                  random.random() * 2]))
    os.kill(process.pid, first)
    if second:
        os.kill(process.pid, second)
    sent = name(first) + (" then " + name(second) if second else "")
    try:
        status = process.wait(timeout=END_TIMEOUT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "%s: still running %d s later" % (sent, END_TIMEOUT), False
    # The file goes before the banner is written: without a banner in what
    # the process wrote, the signal came during start-up.
    with process.stdout:
        early = BANNER_END not in process.stdout.read()
    files = glob.glob("/dev/shm/__KMP_REGISTERED_LIB_%d_*" % process.pid)
    for file in files:
        os.unlink(file)
    if files and first == signal.SIGKILL and early:
        return None, True
    if files:
        return "%s: left %s" % (sent, files), False
    allowed = {-first} | ({-second} if second and first in DUMPS_CORE else set())
    if status not in allowed:
        return "%s: ended with status %d" % (sent, status), False
    return None, False


def main():
    arguments = sys.argv[1:]
    launcher = []
    if "--" in arguments:
        launcher = arguments[arguments.index("--") + 1:]
        arguments = arguments[:arguments.index("--")]
    if not 1 <= len(arguments) <= 2:
        sys.exit(__doc__)
    command = launcher + [arguments[0]]
    runs = int(arguments[1]) if len(arguments) == 2 else 100
    failures = kills_at_start = 0
    for run in range(runs):
        problem, left_at_start = one_run(command, run % 2 == 1)
        kills_at_start += left_at_start
        if problem:
            failures += 1
            print("run %d: %s" % (run, problem), flush=True)
    print("%d runs, %d failed; %d SIGKILLs during start-up left the file"
          % (runs, failures, kills_at_start))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
