#!/usr/bin/env bash
# Builds karvex-bench with both toolchains and runs it on all cores and pinned
# to two cores (taskset -c 0,1), one configuration after the other, writing
# bench/results/LABEL.txt and LABEL.csv for each; then draws bench/speedup.png.
# Extra arguments go to every run, for example `--sizes 1000000 --runs 3` for
# a quick pass.  The four full runs take about an hour on a 15-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p bench/results
for preset in gcc clang; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target karvex-bench -j 6 >/dev/null
    for cores in all pinned; do
        label="$preset-$cores"
        run=(./build/"$preset"/bench/karvex-bench --label "$label" --csv "bench/results/$label.csv" "$@")
        [[ $cores == pinned ]] && run=(taskset -c 0,1 "${run[@]}")
        echo "=== $label: ${run[*]}"
        "${run[@]}" | tee "bench/results/$label.txt"
    done
done
bench/plot.sh bench/speedup.png bench/results/gcc-all.csv bench/results/gcc-pinned.csv \
    bench/results/clang-all.csv bench/results/clang-pinned.csv
