#!/usr/bin/env bash
# Draws the speed-up over std::sort against the array size from karvex-bench's
# CSV files into a PNG: one row of panels per CSV file, values in [1, N] on the
# left and values in [1, 100] on the right.
#
#   bench/plot.sh OUT.png FILE.csv [FILE.csv ...]
#
# The row title is the CSV's label column.  Needs gnuplot (gnuplot-nox).
set -euo pipefail
if (($# < 2)); then
    echo "usage: bench/plot.sh OUT.png FILE.csv [FILE.csv ...]" >&2
    exit 2
fi
out=$1
shift

# The sorters drawn, in this order; the other variants are in the tables.
sorters=("internal::karvex" "grain-16k+local-count" "std::sort(par)" "tbb::parallel_sort"
    "__gnu_parallel::sort" "boost::block_indirect_sort" "boost::sample_sort")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rows=$#
script="$work/plot.gp"
{
    echo "set terminal pngcairo size 900,$((330 * rows)) font ',9'"
    echo "set output '$out'"
    echo "set multiplot layout $rows,2"
    echo "set logscale x; set logscale y 2"
    echo "set xrange [5e5:2e8]; set xtics ('1M' 1e6, '10M' 1e7, '100M' 1e8)"
    echo "set ylabel 'speed-up over std::sort'; set grid"
    echo "set key outside bottom center horizontal maxcols 4 font ',8' noenhanced"; echo "set termoption noenhanced"
    echo "set datafile separator ','"
} >"$script"

row=0
for csv in "$@"; do
    row=$((row + 1))
    label=$(awk -F, 'NR == 2 { print $1 " (" $2 " cores)" }' "$csv")
    for values in uniform few; do
        plots=()
        index=0
        for sorter in "${sorters[@]}"; do
            data="$work/$row-$values-$index.csv"
            awk -F, -v v="$values" -v s="$sorter" 'NR > 1 && $3 == v && $5 == s { print $4 "," $10 }' \
                "$csv" | sort -t, -k1,1n >"$data"
            if [[ -s $data ]]; then
                plots+=("'$data' using 1:2 with linespoints title '$sorter'")
            fi
            index=$((index + 1))
        done
        range=$([[ $values == uniform ]] && echo "[1, N]" || echo "[1, 100]")
        echo "set title '$label, values in $range'" >>"$script"
        if ((${#plots[@]})); then
            (
                IFS=,
                echo "plot 1 with lines dashtype 2 lc 'gray' title 'std::sort', ${plots[*]}"
            ) >>"$script"
        fi
    done
done
echo "unset multiplot" >>"$script"
gnuplot "$script"
