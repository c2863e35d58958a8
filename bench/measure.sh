#!/usr/bin/env bash
# Measures everything the performance tables show and regenerates them:
# karvex-bench of the presets gcc (g++ on libomp, the default build), libgomp
# (g++ on GNU libgomp) and clang (clang++ on libomp), each on all cores and
# pinned to two (taskset -c 0,1), into bench/results/PRESET-all.json and
# PRESET-2cores.json, one run after the other; then the program's own stress
# test of the three builds side by side (bench/stress_builds.py) into
# bench/results/stress.json; then bench/report.py, which writes
# bench/RESULTS.md, the README's Performance table and the plots.
#
#   bench/measure.sh [karvex-bench options]
#
# The options go to every karvex-bench run, e.g. `--sizes 1000000 --runs 3`
# for a quick pass.  PRESETS and CORES choose the runs (default
# "gcc libgomp clang" and "all 2cores"); STRESS=no leaves the stress test
# out, STRESS_ITERATIONS sets its iterations per build and round (default 2).
# docs/performance.md says how long a full run takes.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-packages.sh tests bench plots
mkdir -p bench/results
presets=${PRESETS:-gcc libgomp clang}
for preset in $presets; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target karvex-bench karvex >/dev/null
done
for preset in $presets; do
    for cores in ${CORES:-all 2cores}; do
        out="bench/results/$preset-$cores.json"
        run=(./build/"$preset"/bench/karvex-bench "--benchmark_out=$out"
            "--benchmark_context=preset=$preset,pinning=$cores" "$@")
        [[ $cores == 2cores ]] && run=(taskset -c 0,1 "${run[@]}")
        echo "=== $preset, $cores: ${run[*]}"
        "${run[@]}"
    done
done
if [[ ${STRESS:-yes} != no ]]; then
    builds=()
    for preset in $presets; do builds+=("$preset=build/$preset/karvex"); done
    python3 bench/stress_builds.py --iterations "${STRESS_ITERATIONS:-2}" \
        --out bench/results/stress.json "${builds[@]}"
fi
python3 bench/report.py
