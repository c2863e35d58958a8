#!/usr/bin/env bash
# Soak of the stress test: answers Y, lets it run for ITERATIONS iterations
# (at least 10) and reads the resident memory of the process from
# /proc/PID/status after each iteration: VmRSS (now) and VmHWM (the peak so
# far).  Each iteration keeps two arrays of its count alive, 16 bytes per
# element, so the peak may reach 2 x 800,000,000 bytes for the largest count
# of 100,000,000 but must not grow beyond that (plus the program's own
# footprint, SLACK_MB) from one iteration to the next.
#
# usage: tools/soak.sh [KARVEX_BINARY [ITERATIONS]]
#   KARVEX_BINARY  default build/gcc/karvex
#   ITERATIONS     default 12
#   SLACK_MB       environment; default 128: the program, its libraries, the
#                  OpenMP threads' stacks and the allocator's slack
# Prints one row per iteration and a verdict; exits 1 when the peak grew
# beyond the bound or the stress test reported a failed verification.
set -euo pipefail

binary=${1:-build/gcc/karvex}
iterations=${2:-12}
slack_mb=${SLACK_MB:-128}
if ((iterations < 10)); then
    echo "soak: at least 10 iterations, not $iterations" >&2
    exit 2
fi
two_largest=$((2 * 800000000))
bound=$((two_largest + slack_mb * 1024 * 1024))

coproc karvex { exec "$binary" <<<"Y"; }
pid=$karvex_PID
out=${karvex[0]}
trap 'kill "$pid" 2>/dev/null || true' EXIT

status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }

mb() { echo $(($1 / 1000000)); }

printf '%4s %11s %9s %9s %9s %12s %s\n' iter count 'arrays' 'VmRSS' 'VmHWM' 'HWM-arrays' verdict
printf '%4s %11s %9s %9s %9s %12s\n' '' '' '(MB)' '(MB)' '(MB)' '(MB, max)'
done_iterations=0
largest=0
failed=0
peak=0
count=0
while ((done_iterations < iterations)) && IFS= read -r line <&"$out"; do
    case $line in
    "array size = "*)
        count=${line#array size = }
        count=${count%% *}
        ((count > largest)) && largest=$count
        ;;
    "verification: "*)
        rss=$(($(status_kb VmRSS) * 1024))
        hwm=$(($(status_kb VmHWM) * 1024))
        peak=$hwm
        verdict=passed
        [[ $line == "verification: passed..."* ]] || { verdict=FAILED; failed=1; }
        done_iterations=$((done_iterations + 1))
        printf '%4d %11d %9d %9d %9d %12d %s\n' "$done_iterations" "$count" \
            "$(mb $((16 * count)))" "$(mb "$rss")" "$(mb "$hwm")" \
            "$(mb $((hwm - 16 * largest)))" "$verdict"
        ;;
    esac
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
trap - EXIT

if ((done_iterations < iterations)); then
    echo "soak: the stress test ended after $done_iterations iterations" >&2
    exit 1
fi
echo "largest count $largest (two arrays: $(mb $((16 * largest))) MB)," \
    "peak VmHWM $(mb "$peak") MB, bound $(mb "$two_largest") MB + ${slack_mb} MiB"
if ((peak > bound)); then
    echo "soak: the peak grew beyond two arrays of the largest size" >&2
    exit 1
fi
if ((failed)); then
    echo "soak: a verification failed" >&2
    exit 1
fi
echo "soak: peak within two arrays of the largest size; every verification passed"
