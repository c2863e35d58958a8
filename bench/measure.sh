#!/usr/bin/env bash
# Measures everything the performance tables show and writes the tables:
# karvex-bench of the presets gcc (g++ on libomp, the default build), libgomp
# (g++ on GNU libgomp) and clang (clang++ on libomp), each on all cores and
# pinned to two (taskset -c 0,1), into PRESET-all.json and PRESET-2cores.json,
# one run after the other; then the program's own stress test of the builds
# side by side (bench/stress_builds.py) into stress.json; then the
# instructions of one single run of each build under callgrind
# (bench/instructions.py) into instructions.json; then bench/report.py, which
# writes RESULTS.md, the README's Performance table and the plots.
#
#   bench/measure.sh [--quick | --refresh] [karvex-bench options]
#
# By default everything goes into a folder of its own,
# build/bench-runs/DATE/ (the JSON under results/, RESULTS.md,
# README-table.md and the plots), named in the last line, and the committed
# data is left alone.  --refresh writes the committed data instead:
# bench/results/, bench/RESULTS.md, the README's table, the table of sorters
# in docs/performance.md and bench/*.png.
#
# --quick is the quick pass, into a folder of its own: preset gcc only (unless
# PRESETS says otherwise), both pinnings, 1,000,000 elements and one
# repetition (`--sizes 1000000 --benchmark_repetitions=1`, before the options
# given), no stress test of the builds (it sorts 10M to 100M elements an
# iteration; STRESS=yes puts it back), and the instructions of a single run
# of 100,000 elements in place of 1,000,000.
#
# The options go to every karvex-bench run: its own (--sizes, --values,
# --grains, --combined-grain) and Google Benchmark's --benchmark_* flags,
# e.g. --benchmark_repetitions=3 or --benchmark_filter=REGEX.  PRESETS and
# CORES choose the runs (default "gcc libgomp clang" and "all 2cores");
# STRESS=no leaves the stress test out, STRESS_ITERATIONS sets its
# iterations per build and round (default 2); INSTRUCTIONS=no leaves the
# instruction counts out (and keeps the committed instructions.json, which
# otherwise holds the presets built); JOBS the build's parallel jobs
# (default: the build tool's).  A partial refresh: STRESS=no keeps the
# committed stress.json, and PRESETS or CORES keep the committed JSON of the
# runs left out (report.py reads whichever files bench/results/ holds).
# The packages of the presets are installed first (tools/install-packages.sh,
# uses bench and clang; plots too with --refresh); a preset that still does
# not configure or build is left out with a line that says so.
# docs/measurements.md records how long the runs took.
set -euo pipefail
cd "$(dirname "$0")/.."

refresh=no
quick=no
if [[ ${1:-} == --refresh ]]; then
    refresh=yes
    shift
elif [[ ${1:-} == --quick ]]; then
    quick=yes
    shift
    set -- --sizes 1000000 --benchmark_repetitions=1 "$@"
fi
if [[ $refresh == yes ]]; then
    out=bench
    results=bench/results
else
    out=build/bench-runs/$(date -u +%Y%m%dT%H%M%SZ)
    results=$out/results
fi

if [[ $quick == yes ]]; then
    presets=${PRESETS:-gcc}
    stress=${STRESS:-no}
else
    presets=${PRESETS:-gcc libgomp clang}
    stress=${STRESS:-yes}
fi
uses=(bench)
[[ " $presets " == *" clang "* ]] && uses+=(clang)
[[ $refresh == yes ]] && uses+=(plots)
tools/install-packages.sh "${uses[@]}" ||
    echo "measure.sh: could not install the packages of: ${uses[*]}; building what this machine has"

mkdir -p "$results"
read -r -a wanted <<<"$presets"
jobs=()
[[ -n ${JOBS:-} ]] && jobs=(--parallel "$JOBS")
built=()
number=0
for preset in "${wanted[@]}"; do
    number=$((number + 1))
    log=build/measure-$preset.log
    mkdir -p build
    echo "measure.sh: building preset $preset ($number of ${#wanted[@]}; log in $log)"
    if cmake --preset "$preset" >"$log" 2>&1 &&
        cmake --build --preset "$preset" "${jobs[@]}" --target karvex-bench karvex >>"$log" 2>&1; then
        built+=("$preset")
    else
        echo "measure.sh: preset $preset left out: it did not configure or build (see $log)"
    fi
done
if ((${#built[@]} == 0)); then
    echo "measure.sh: no preset built; nothing measured" >&2
    exit 1
fi

# A run counts as quiet when the machine's 1-minute load average at its start
# is at most a quarter of its CPUs (bench/report.py puts only quiet runs in
# the README).  Before each run this waits for that, polling every 10 s, for
# at most QUIET_WAIT seconds (default 900, and 0 for the quick pass, whose
# figures go nowhere); then it runs all the same and says so, and the run is
# recorded as busy.
cpus=$(getconf _NPROCESSORS_ONLN)
if [[ $quick == yes ]]; then
    quiet_wait=${QUIET_WAIT:-0}
else
    quiet_wait=${QUIET_WAIT:-900}
fi
wait_for_quiet() {
    local waited=0 load
    while :; do
        load=$(cut -d' ' -f1 /proc/loadavg)
        if awk -v l="$load" -v c="$cpus" 'BEGIN { exit !(l * 4 <= c) }'; then
            ((waited == 0)) || echo "measure.sh: load $load after $waited s; quiet enough"
            return
        fi
        if ((waited == 0)); then
            echo "measure.sh: load $load on $cpus CPUs; waiting up to $quiet_wait s for at most $(awk -v c="$cpus" 'BEGIN { print c / 4 }')"
        fi
        if ((waited >= quiet_wait)); then
            echo "measure.sh: gave up waiting after $waited s at load $load: this run is busy"
            return
        fi
        sleep 10
        waited=$((waited + 10))
    done
}

read -r -a pinnings <<<"${CORES:-all 2cores}"
runs=$((${#built[@]} * ${#pinnings[@]}))
number=0
for preset in "${built[@]}"; do
    for cores in "${pinnings[@]}"; do
        number=$((number + 1))
        json="$results/$preset-$cores.json"
        run=(./build/"$preset"/bench/karvex-bench "--benchmark_out=$json"
            "--benchmark_context=preset=$preset,pinning=$cores" "$@")
        [[ $cores == 2cores ]] && run=(taskset -c 0,1 "${run[@]}")
        wait_for_quiet
        echo "=== run $number of $runs: $preset, $cores, load $(cut -d' ' -f1-3 /proc/loadavg): ${run[*]}"
        "${run[@]}"
    done
done
if [[ $stress == no ]]; then
    pass=""
    [[ $quick == yes ]] && pass=" of the quick pass"
    echo "measure.sh: the stress test of the builds is left out$pass (STRESS=yes puts it back)"
else
    wait_for_quiet
    echo "=== the stress test of the builds: ${built[*]}"
    builds=()
    for preset in "${built[@]}"; do builds+=("$preset=build/$preset/karvex"); done
    python3 bench/stress_builds.py --iterations "${STRESS_ITERATIONS:-2}" \
        --out "$results/stress.json" "${builds[@]}"
fi
if [[ ${INSTRUCTIONS:-yes} == no ]]; then
    echo "measure.sh: the instruction counts are left out (INSTRUCTIONS=yes puts them back)"
else
    counted=()
    for preset in "${built[@]}"; do counted+=("$preset=build/$preset/karvex"); done
    elements=1000000
    [[ $quick == yes ]] && elements=100000
    echo "=== the instructions of a single run of $elements elements under callgrind: ${built[*]}"
    python3 bench/instructions.py --count "$elements" --out "$results/instructions.json" "${counted[@]}"
fi
if [[ $refresh == yes ]]; then
    python3 bench/report.py
    echo "measure.sh: the committed data is refreshed: bench/results/, bench/RESULTS.md, README.md's table, docs/performance.md's table of sorters, bench/*.png"
else
    python3 bench/report.py --results "$results" --out "$out"
    echo "measure.sh: results and tables in $out/: $(cd "$out" && echo results/*.json *.md *.png | sed 's/ \*\.png$//')"
fi
