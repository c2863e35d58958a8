#!/usr/bin/env python3
"""Counts the instructions of one single run of each build under callgrind.

    python3 bench/instructions.py [--count N] --out FILE NAME=BINARY...

Each BINARY (the program, build/PRESET/karvex) makes one single run of N
elements (default 1,000,000) pinned to one core (`taskset -c C`, C the
first processor this script may run on) under
`valgrind --tool=callgrind`, with `n`, N and `n` on standard input.  An
instruction count does not depend on what else the machine is doing, so
these figures hold on a shared machine where times do not.  Each function's
own instructions go to one of three parts:

- the runtime: everything in the OpenMP runtime's library (libomp, libgomp);
- the sort: the functions of the program whose names are the sort's
  (qsort3w, partition3w, internal::karvex) and the task entries that clang
  outlines for it;
- the rest: the generator, the final check, the driver, the C and C++
  libraries, the loader.

FILE receives, for each build, the total, the parts and the run's sort_depth
as JSON, which bench/report.py turns into the table of instructions per
partitioning step.  The run's output is read with the texts of
tests/support/karvex_output.py; a run that does not pass ends the script
with a message and status 1.
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests",
                                "support"))
import karvex_output  # noqa: E402

RUNTIMES = re.compile(r"lib(omp|gomp)\.so")
# The sort's own functions: the templates of sorting/karvex, g++'s outlined
# task bodies (named after their function) and clang's task entries.
SORT = re.compile(r"qsort3w|partition3w|internal::karvex|\.omp_task_entry\.|omp_task_privates_map")
# A run of 1M elements takes about 15 s under callgrind on one core.
RUN_LIMIT = 600


def self_costs(path):
    """{(object, function): instructions} of a callgrind output file, each
    function's own instructions (calls' inclusive costs left out)."""
    names = {"ob": {}, "fn": {}}
    current = {"ob": "", "fn": ""}
    costs = {}
    skip_next = False

    def name(kind, text):
        # "(id) name" defines an id, "(id)" refers to one.
        match = re.match(r"\((\d+)\)(?: (.*))?$", text)
        if not match:
            return text
        if match.group(2) is not None:
            names[kind][match.group(1)] = match.group(2)
        return names[kind].get(match.group(1), text)

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    key = (current["ob"], current["fn"])
                    costs[key] = costs.get(key, 0) + int(fields[1])
                continue
            key, _, value = line.partition("=")
            if key in ("ob", "fn"):
                current[key] = name(key, value)
            elif key in ("cob", "cfn"):
                name(key[1:], value)  # defines the callee's id for later lines
            elif key == "calls":
                skip_next = True
    return costs


def split(costs):
    parts = {"sort": 0, "runtime": 0, "rest": 0}
    objects = {}
    for (obj, fn), cost in costs.items():
        base = os.path.basename(obj)
        objects[base] = objects.get(base, 0) + cost
        if RUNTIMES.search(base):
            parts["runtime"] += cost
        elif SORT.search(fn):
            parts["sort"] += cost
        else:
            parts["rest"] += cost
    return parts, dict(sorted(objects.items(), key=lambda item: -item[1]))


def count(name, binary, n):
    with tempfile.TemporaryDirectory(prefix="karvex-callgrind-") as folder:
        out = os.path.join(folder, "callgrind.out")
        # The first processor the script may use: processor 0 may be outside
        # the set that a container or a pinned caller allows.
        cpu = str(min(os.sched_getaffinity(0)))
        command = ["taskset", "-c", cpu, "valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                   binary]
        try:
            done = subprocess.run(command, input=f"n\n{n}\nn\n".encode(), capture_output=True,
                                  timeout=RUN_LIMIT, check=False)
        except subprocess.TimeoutExpired:
            sys.exit(f"instructions.py: {name}: the run under callgrind did not end within {RUN_LIMIT} s")
        text = done.stdout.decode("utf-8", "replace")
        found = re.search(karvex_output.pattern(karvex_output.RESULT), text)
        if done.returncode != 0 or not found or not os.path.exists(out):
            sys.exit(f"instructions.py: {name}: {binary} under callgrind ended with status "
                     f"{done.returncode} and did not print a passed result line:\n{text}"
                     f"{done.stderr.decode('utf-8', 'replace')[-2000:]}")
        costs = self_costs(out)
    parts, objects = split(costs)
    total = sum(parts.values())
    return {"build": name, "binary": binary, "count": n, "depth": int(found.group("depth")),
            "total": total, **parts, "objects": objects}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1_000_000, help="elements of the single run")
    parser.add_argument("--out", required=True, help="JSON file to write")
    parser.add_argument("builds", nargs="+", metavar="NAME=BINARY")
    args = parser.parse_args()
    builds = []
    for build in args.builds:
        name, sep, binary = build.partition("=")
        if not sep or not name or not binary:
            parser.error(f"not NAME=BINARY: {build}")
        builds.append((name, binary))
    version = subprocess.run(["valgrind", "--version"], capture_output=True, text=True, check=False)
    context = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "count": args.count,
        "valgrind": version.stdout.strip(),
        "command": f"printf 'n\\n{args.count}\\nn\\n' | taskset -c CPU valgrind --tool=callgrind BINARY",
    }
    results = []
    for name, binary in builds:
        result = count(name, binary, args.count)
        print(f"instructions.py: {name}: {result['total']:,} instructions, sort_depth {result['depth']:,}",
              flush=True)
        results.append(result)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump({"context": context, "builds": results}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
