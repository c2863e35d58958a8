#!/usr/bin/env bash
# Measures everything the performance tables show and writes the tables:
# karvex-bench of the presets gcc (the default build), libgomp and clang, each
# on all cores and pinned to two (taskset -c 0,1), into PRESET-all.json and
# PRESET-2cores.json; the program's own stress test of the builds side by side
# (bench/stress_builds.py) into stress.json; the instructions of one single
# run of each build under callgrind (bench/instructions.py) into
# instructions.json; then bench/report.py.
#
#   bench/measure.sh [--quick | --refresh] [--benchmark_* flags]
#
# By default everything goes into build/bench-runs/DATE/ (the JSON under
# results/, RESULTS.md, README-table.md, the plots), named in the last line.
# --refresh writes the committed data instead: bench/results/,
# bench/RESULTS.md, the README's table, docs/performance.md's tables and
# bench/*.png.  --quick: preset gcc only, 1M elements, one repetition, no
# stress test, the instructions of 100,000 elements.
#
# Every run gets the flags below, then the flags given, which override them
# (the last of a flag counts).  PRESETS and CORES choose the runs (default
# "gcc libgomp clang" and "all 2cores"); STRESS=no and INSTRUCTIONS=no leave
# those steps out (a partial refresh keeps the committed files of what it
# leaves out); QUIET_WAIT bounds the wait for a quiet machine (default 900 s,
# 0 for --quick); STRESS_ITERATIONS the stress test's iterations a build and
# pinning (default 2); JOBS the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

flags=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
    "--benchmark_filter=/n:(1000000|10000000|100000000)/")
mode=${1:-}
[[ $mode == --quick || $mode == --refresh ]] && shift
out=build/bench-runs/$(date -u +%Y%m%dT%H%M%SZ)
results=$out/results
presets=${PRESETS:-gcc libgomp clang} stress=${STRESS:-yes} elements=1000000 quiet_wait=${QUIET_WAIT:-900}
if [[ $mode == --refresh ]]; then
    out=bench results=bench/results
elif [[ $mode == --quick ]]; then
    presets=${PRESETS:-gcc} stress=${STRESS:-no} elements=100000 quiet_wait=${QUIET_WAIT:-0}
    flags=(--benchmark_repetitions=1 "--benchmark_filter=/n:1000000/")
fi
uses=(bench)
[[ " $presets " == *" clang "* ]] && uses+=(clang)
[[ $mode == --refresh ]] && uses+=(plots)
tools/install-packages.sh "${uses[@]}" ||
    echo "measure.sh: could not install the packages of: ${uses[*]}; building what this machine has"

mkdir -p "$results" build
built=() binaries=()
for preset in $presets; do
    log=build/measure-$preset.log
    echo "measure.sh: building preset $preset (log in $log)"
    if { cmake --preset "$preset" &&
        cmake --build --preset "$preset" ${JOBS:+--parallel "$JOBS"} --target karvex-bench karvex; } >"$log" 2>&1; then
        built+=("$preset") binaries+=("$preset=build/$preset/karvex")
    else
        echo "measure.sh: preset $preset left out: it did not configure or build (see $log)"
    fi
done
((${#built[@]} > 0)) || { echo "measure.sh: no preset built; nothing measured" >&2; exit 1; }

# A run is quiet when the 1-minute load average at its start is at most a
# quarter of the CPUs; before each run this waits for that, polling every
# 10 s, for at most quiet_wait seconds, then runs all the same and says so.
cpus=$(getconf _NPROCESSORS_ONLN)
wait_for_quiet() {
    local waited=0
    until awk -v c="$cpus" '{ exit !($1 * 4 <= c) }' /proc/loadavg; do
        if ((waited >= quiet_wait)); then
            echo "measure.sh: load $(cut -d' ' -f1 /proc/loadavg) on $cpus CPUs after $waited s of waiting: this run is busy"
            return
        fi
        sleep 10
        waited=$((waited + 10))
    done
}

for preset in "${built[@]}"; do
    for cores in ${CORES:-all 2cores}; do
        run=(./build/"$preset"/bench/karvex-bench "${flags[@]}" "--benchmark_out=$results/$preset-$cores.json"
            "--benchmark_context=preset=$preset,pinning=$cores" "$@")
        [[ $cores == 2cores ]] && run=(taskset -c 0,1 "${run[@]}")
        wait_for_quiet
        echo "=== $preset, $cores, load $(cut -d' ' -f1-3 /proc/loadavg): ${run[*]}"
        "${run[@]}"
    done
done
if [[ $stress == yes ]]; then
    wait_for_quiet
    echo "=== the stress test of the builds: ${built[*]}"
    python3 bench/stress_builds.py --iterations "${STRESS_ITERATIONS:-2}" --out "$results/stress.json" "${binaries[@]}"
fi
if [[ ${INSTRUCTIONS:-yes} == yes ]]; then
    echo "=== the instructions of a single run of $elements elements under callgrind: ${built[*]}"
    python3 bench/instructions.py --count "$elements" --out "$results/instructions.json" "${binaries[@]}"
fi
if [[ $mode == --refresh ]]; then
    python3 bench/report.py --bench "build/${built[0]}/bench/karvex-bench"
else
    python3 bench/report.py --results "$results" --out "$out"
fi
