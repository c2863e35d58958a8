#!/usr/bin/env python3
"""Counts the instructions of one single run of each build under callgrind.

    python3 bench/instructions.py [--count N] --out FILE NAME=BINARY...

Each BINARY (the program, build/PRESET/karvex) makes one single run of N
elements (default 1,000,000) pinned to the first processor this script may
use, under `valgrind --tool=callgrind`, with `n`, N and `n` on standard
input; its output is read with the texts of tests/support/karvex_output.py.
An instruction count does not depend on the machine's load.  Each
function's own instructions go to the runtime (the OpenMP runtime's
library), the sort (its functions and the task entries clang outlines for
it) or the rest (the generator, the check, the driver, the C and C++
libraries).  They are read from callgrind's file by object, which
callgrind_annotate does not give for the code inlined from other files.
FILE receives, for each build, the total,
the parts, each object's share and the run's sort_depth as JSON, which
bench/report.py makes a table of.
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
import karvex_output  # noqa: E402

RUNTIMES = re.compile(r"lib(omp|gomp)\.so")
# The sort's own functions: the templates of sorting/karvex, g++'s outlined
# task bodies (named after their function) and clang's task entries.
SORT = re.compile(r"qsort3w|partition3w|internal::karvex|\.omp_task_entry\.|omp_task_privates_map")
# A run of 1M elements takes about 15 s under callgrind on one core.
RUN_LIMIT = 600


def self_costs(path):
    """{(object, function): instructions} of a callgrind output file: each
    function's own, the inclusive cost of a call (the line after calls=)
    left out."""
    names, current, costs, after_call = {"ob": {}, "fn": {}}, {"ob": "", "fn": ""}, {}, False
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line[:1].isdigit() or line[:1] in ("+", "-", "*"):  # a cost line: position, instructions
                fields = line.split()
                if not after_call and len(fields) >= 2:
                    where = (current["ob"], current["fn"])
                    costs[where] = costs.get(where, 0) + int(fields[1])
                after_call = False
                continue
            key, _, value = line.rstrip("\n").partition("=")
            if key in ("ob", "fn", "cob", "cfn"):
                # "(id) name" defines an id, "(id)" refers to one.
                kind, match = key[-2:], re.match(r"\((\d+)\)(?: (.*))?$", value)
                if match and match[2] is not None:
                    names[kind][match[1]] = match[2]
                if key in current:
                    current[key] = names[kind].get(match[1], value) if match else value
            after_call = key == "calls"
    return costs


def count(name, binary, n):
    with tempfile.TemporaryDirectory(prefix="karvex-callgrind-") as folder:
        out = os.path.join(folder, "callgrind.out")
        command = ["taskset", "-c", str(min(os.sched_getaffinity(0))), "valgrind", "--tool=callgrind",
                   f"--callgrind-out-file={out}", binary]
        try:
            done = subprocess.run(command, input=f"n\n{n}\nn\n", capture_output=True, text=True,
                                  errors="replace", timeout=RUN_LIMIT, check=False)
        except subprocess.TimeoutExpired:
            sys.exit(f"instructions.py: {name}: the run under callgrind did not end within {RUN_LIMIT} s")
        found = re.search(karvex_output.pattern(karvex_output.RESULT), done.stdout)
        if done.returncode != 0 or not found or not os.path.exists(out):
            sys.exit(f"instructions.py: {name}: {binary} under callgrind ended with status {done.returncode} "
                     f"and did not print a passed result line:\n{done.stdout}{done.stderr[-2000:]}")
        costs = self_costs(out)
    parts, objects = {"sort": 0, "runtime": 0, "rest": 0}, {}
    for (obj, function), cost in costs.items():
        base = os.path.basename(obj)
        objects[base] = objects.get(base, 0) + cost
        parts["runtime" if RUNTIMES.search(base) else "sort" if SORT.search(function) else "rest"] += cost
    return {"build": name, "binary": binary, "count": n, "depth": int(found.group("depth")),
            "total": sum(parts.values()), **parts, "objects": dict(sorted(objects.items(), key=lambda o: -o[1]))}


def build(text):
    name, sep, binary = text.partition("=")
    if not (name and sep and binary):
        raise argparse.ArgumentTypeError(f"not NAME=BINARY: {text}")
    return name, binary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1_000_000, help="elements of the single run")
    parser.add_argument("--out", required=True, help="JSON file to write")
    parser.add_argument("builds", nargs="+", metavar="NAME=BINARY", type=build)
    args = parser.parse_args()
    version = subprocess.run(["valgrind", "--version"], capture_output=True, text=True, check=False)
    context = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
               "count": args.count, "valgrind": version.stdout.strip(),
               "command": f"printf 'n\\n{args.count}\\nn\\n' | taskset -c CPU valgrind --tool=callgrind BINARY"}
    results = []
    for name, binary in args.builds:
        results.append(count(name, binary, args.count))
        print(f"instructions.py: {name}: {results[-1]['total']:,} instructions, sort_depth {results[-1]['depth']:,}",
              flush=True)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump({"context": context, "builds": results}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
