#!/usr/bin/env bash
# Start-up time: from the exec of the program to the first paint of its main
# window, over RUNS runs, as a user with default settings and COM1 present
# meets it. Prints the minimum, median and maximum; offscreen unless --xvfb.
#
#   bench/startup_bench.sh [--xvfb] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --xvfb ]; then
  shift
  # Once more, inside a virtual X server.
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-display "$@"
fi
where=offscreen
export QT_QPA_PLATFORM=offscreen
if [ "${1:-}" = --on-display ]; then
  shift
  where=Xvfb
  export QT_QPA_PLATFORM=xcb
fi
runs=${1:-20}
program=$(realpath -m "${BT_PROGRAM:-build/brenvik-tolvane}")
[ -x "$program" ] || scripts/build

. scripts/lib/clean_user.sh
clean_user_start
trap clean_user_stop EXIT

figures=$(
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    line=$(BT_STARTUP_T0_NS=$t0 "$program" --quit-after-show 2>/dev/null | grep '^shown_ms ')
    echo "${line#shown_ms }"
  done
)

sort -n <<<"$figures" | awk -v where="$where" '
  { v[NR] = $1 }
  END {
    median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "start-up to first paint (%s, %d runs): min %.1f ms, median %.1f ms, max %.1f ms\n",
           where, NR, v[1], median, v[NR]
  }'
