#!/usr/bin/env bash
# Soak of the stress test: answers Y, lets it run for ITERATIONS iterations
# (at least 10) and reads the resident memory of the process from
# /proc/PID/status after each iteration: VmRSS (now) and VmHWM (the peak so
# far).  Each iteration keeps two arrays of its count alive, 16 bytes per
# element, so the peak may reach two_largest, two arrays of the largest
# random count, but must not grow beyond that (plus the program's own
# footprint, SLACK_MB) from one iteration to the next.  The output is read by
# tests/support/karvex_output.py, which holds it to the program's texts and
# gives this script one row per iteration.
#
# usage: tools/soak.sh [KARVEX_BINARY [ITERATIONS]]
#        tools/soak.sh --probe STRESS_PROBE [ITERATIONS]
#   KARVEX_BINARY  default build/gcc/karvex
#   ITERATIONS     default 12
#   --probe        STRESS_PROBE is the tests' karvex_stress_probe, which runs
#                  iterations of 2,000 to 5,000 elements without the banner;
#                  any ITERATIONS from 1 (the quick run CTest makes)
#   SLACK_MB       environment; default 128: the program, its libraries, the
#                  OpenMP threads' stacks and the allocator's slack
# Prints one row per iteration and a verdict; exits 1 when the peak grew
# beyond the bound, the stress test reported a failed verification or its
# output was not what the program writes.
set -euo pipefail

reader=$(dirname "$0")/../tests/support/karvex_output.py
probe=0
if [[ ${1-} == --probe ]]; then
    probe=1
    shift
fi
binary=${1:-build/gcc/karvex}
iterations=${2:-12}
slack_mb=${SLACK_MB:-128}
minimum=$((probe ? 1 : 10))
if ((iterations < minimum)); then
    echo "soak: at least $minimum iterations, not $iterations" >&2
    exit 2
fi
two_largest=$((2 * 800000000))
bound=$((two_largest + slack_mb * 1024 * 1024))

# The program writes into a FIFO that the reader reads, so that $pid is the
# program's own.
dir=$(mktemp -d "${TMPDIR:-/tmp}/karvex-soak.XXXXXX")
pid=
reader_pid=
stop() {
    [[ -z $reader_pid ]] || kill "$reader_pid" 2>/dev/null || true
    [[ -z $pid ]] || kill "$pid" 2>/dev/null || true
}
trap 'stop; rm -rf "$dir"' EXIT
mkfifo "$dir/out"
if ((probe)); then
    "$binary" loop 86400 2000 5000 </dev/null >"$dir/out" &
    pid=$!
    exec {rows}< <(exec python3 "$reader" iterations --no-banner <"$dir/out")
else
    "$binary" <<<"Y" >"$dir/out" &
    pid=$!
    exec {rows}< <(exec python3 "$reader" iterations <"$dir/out")
fi
reader_pid=$!

status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status"; }

mb() { echo $(($1 / 1000000)); }

printf '%4s %11s %9s %9s %9s %12s %s\n' iter count 'arrays' 'VmRSS' 'VmHWM' 'HWM-arrays' verdict
printf '%4s %11s %9s %9s %9s %12s\n' '' '' '(MB)' '(MB)' '(MB)' '(MB, max)'
done_iterations=0
largest=0
failed=0
peak=0
while ((done_iterations < iterations)) && read -r count _ _ verdict <&"$rows"; do
    ((count > largest)) && largest=$count
    rss=$(($(status_kb VmRSS) * 1024))
    hwm=$(($(status_kb VmHWM) * 1024))
    peak=$hwm
    [[ $verdict == passed ]] || { verdict=FAILED; failed=1; }
    done_iterations=$((done_iterations + 1))
    printf '%4d %11d %9d %9d %9d %12d %s\n' "$done_iterations" "$count" \
        "$(mb $((16 * count)))" "$(mb "$rss")" "$(mb "$hwm")" \
        "$(mb $((hwm - 16 * largest)))" "$verdict"
done
if ((done_iterations < iterations)); then
    # The reader has said on standard error what it found, if anything.
    wait "$reader_pid" || true
    echo "soak: the stress test ended after $done_iterations iterations" >&2
    exit 1
fi
# SIGTERM, as a user ends it; a stress test that is still running 30 s
# later is killed, and fails the soak.
stop
(sleep 30 && kill -KILL "$pid") </dev/null >/dev/null 2>&1 &
watchdog=$!
ended=0
wait "$pid" 2>/dev/null || ended=$?
kill "$watchdog" 2>/dev/null || true
if ((ended == 128 + 9)); then
    echo "soak: the stress test did not end within 30 s of SIGTERM" >&2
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
