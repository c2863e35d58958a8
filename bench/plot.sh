#!/usr/bin/env bash
# Draws the speed-up over std::sort against the array size from karvex-bench's
# CSV files into a PNG: one panel for each CSV file and value case in it, two
# panels to a row.  Each sorter keeps its colour in every panel.
#
#   bench/plot.sh [--ladder] OUT.png FILE.csv [FILE.csv ...]
#
# A panel's title is the CSV's label column.  --ladder draws the rungs of the
# cost of the design, from internal::karvex to the whole-team top partitions,
# against the two fastest peers.  Needs gnuplot (gnuplot-nox).
set -euo pipefail
ladder=false
if [[ ${1-} == --ladder ]]; then
    ladder=true
    shift
fi
if (($# < 2)); then
    echo "usage: bench/plot.sh [--ladder] OUT.png FILE.csv [FILE.csv ...]" >&2
    exit 2
fi
out=$1
shift

# The sorters drawn, in this order; the other variants are in the tables.
sorters=("internal::karvex" "grain-16k+local-count" "grain-16k+local-count+team-top"
    "std::sort(par)" "tbb::parallel_sort" "__gnu_parallel::sort" "boost::block_indirect_sort"
    "boost::sample_sort")
if $ladder; then
    sorters=("internal::karvex" "local-count" "grain-16k" "grain-16k+local-count"
        "grain-16k+local-count+team-top" "tbb::parallel_sort" "boost::block_indirect_sort")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

panels=()
for csv in "$@"; do
    label=$(awk -F, 'NR == 2 { print $1 " (" $2 " cores)" }' "$csv")
    for values in uniform few; do
        plots=("1 with lines dashtype 2 lc 'gray' title 'std::sort'")
        for index in "${!sorters[@]}"; do
            data="$work/${#panels[@]}-$index.csv"
            awk -F, -v v="$values" -v s="${sorters[index]}" \
                'NR > 1 && $3 == v && $5 == s { print $4 "," $10 }' "$csv" | sort -t, -k1,1n >"$data"
            if [[ -s $data ]]; then
                plots+=("'$data' using 1:2 with linespoints lt $((index + 1)) title '${sorters[index]}'")
            fi
        done
        if ((${#plots[@]} > 1)); then
            range=$([[ $values == uniform ]] && echo "[1, N]" || echo "[1, 100]")
            panels+=("set title '$label, values in $range'
$(
                IFS=,
                echo "plot ${plots[*]}"
            )")
        fi
    done
done

rows=$(((${#panels[@]} + 1) / 2))
{
    echo "set terminal pngcairo size 900,$((340 * rows)) font ',9'"
    echo "set output '$out'"
    echo "set multiplot layout $rows,2"
    echo "set logscale x; set logscale y 2"
    echo "set xrange [5e5:2e8]; set xtics ('1M' 1e6, '10M' 1e7, '100M' 1e8)"
    echo "set ylabel 'speed-up over std::sort'; set grid"
    echo "set key below horizontal maxrows 4 font ',8' noenhanced"
    echo "set datafile separator ','"
    printf '%s\n' "${panels[@]}"
    echo "unset multiplot"
} >"$work/plot.gp"
gnuplot "$work/plot.gp"
