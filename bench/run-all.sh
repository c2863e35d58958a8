#!/usr/bin/env bash
# Builds karvex-bench with the three Linux presets and runs it on all cores and
# pinned to two cores (taskset -c 0,1), one configuration after the other,
# writing bench/results/LABEL.txt and LABEL.csv for each; then draws
# bench/speedup.png from the default build and clang.  The labels name the
# compiler and, where it is not the compiler's own, the runtime: gcc-libomp
# (preset gcc, the default), gcc (preset libgomp: g++ on GNU libgomp), clang.
# Extra arguments go to every run, for example `--sizes 1000000 --runs 3` for
# a quick pass.  The six full runs take about an hour and a half on a 15-core
# machine.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p bench/results
declare -A label_of=([gcc]=gcc-libomp [libgomp]=gcc [clang]=clang)
for preset in gcc libgomp clang; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target karvex-bench -j 6 >/dev/null
    for cores in all pinned; do
        label="${label_of[$preset]}-$cores"
        run=(./build/"$preset"/bench/karvex-bench --label "$label" --csv "bench/results/$label.csv" "$@")
        [[ $cores == pinned ]] && run=(taskset -c 0,1 "${run[@]}")
        echo "=== $label: ${run[*]}"
        "${run[@]}" | tee "bench/results/$label.txt"
    done
done
bench/plot.sh bench/speedup.png bench/results/gcc-libomp-all.csv bench/results/gcc-libomp-pinned.csv \
    bench/results/clang-all.csv bench/results/clang-pinned.csv
