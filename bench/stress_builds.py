#!/usr/bin/env python3
"""The program's own stress test of several builds side by side.

    python3 bench/stress_builds.py [--iterations K] [--rounds R] [--probe] --out FILE NAME=BINARY...

Each round runs every build in turn, on all cores and then pinned to two
(taskset -c 0,1), for K iterations of its stress test (`y` on standard
input), and stops it; the rounds interleave the builds so that the noise of a
shared machine spreads over all of them.  FILE receives every iteration (its
array size, both times, the verdict and the machine's load average) as JSON,
which bench/report.py makes a table of.  The output is read with the texts
of tests/support/karvex_output.py; one that does not match ends the script
with a message and status 1.  With --probe each BINARY is a stress-test
probe of the tests (such as karvex_faulty_stress), which iterates at once,
without the banner, on small arrays: the quick run that CTest makes.
"""

import argparse
import datetime
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
import karvex_output  # noqa: E402

PINNINGS = {"all": [], "2cores": ["taskset", "-c", "0,1"]}


def stress(command, iterations, probe):
    """The first `iterations` iterations of one stress test."""
    found = []
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as process:
        process.stdin.write(b"y\n")
        process.stdin.close()
        reader = karvex_output.Reader(process.stdout.fileno())
        try:
            if not probe:
                reader.read_start()
            while len(found) < iterations:
                iteration = reader.read_iteration()
                found.append({"size": iteration["count"], "std_ms": iteration["t_std"],
                              "karvex_ms": iteration["t_par"], "passed": iteration["passed"],
                              "depth": iteration.get("depth"), "load": os.getloadavg()[0]})
        except AssertionError as error:
            sys.exit(f"stress_builds.py: {command[-1]} after {len(found)} iterations: {error}")
        finally:
            # SIGTERM, as a user ends it: the program then removes what its
            # OpenMP runtime keeps in /dev/shm, which SIGKILL would leave behind.
            process.terminate()
    return found


def build(text):
    name, _, binary = text.partition("=")
    if not binary or not os.access(binary, os.X_OK):
        raise argparse.ArgumentTypeError(f"not NAME=BINARY with an executable BINARY: {text}")
    return name, binary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--probe", action="store_true", help="each BINARY is a stress-test probe of the tests")
    parser.add_argument("--out", required=True)
    parser.add_argument("builds", nargs="+", metavar="NAME=BINARY", type=build)
    args = parser.parse_args()
    context = {"date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
               "num_cpus": os.cpu_count(), "load_avg": os.getloadavg()[0], "iterations": args.iterations,
               "rounds": args.rounds}
    runs = []
    for round_index in range(args.rounds):
        for pinning, pin in PINNINGS.items():
            for name, binary in args.builds:
                print(f"=== round {round_index + 1}, {pinning}, {name}", flush=True)
                for found in stress(pin + [binary], args.iterations, args.probe):
                    found.update(build=name, pinning=pinning, round=round_index)
                    print(f"    {json.dumps(found)}", flush=True)
                    runs.append(found)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump({"context": context, "runs": runs}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
