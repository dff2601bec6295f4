#!/usr/bin/env bash
# The test button's scan in the real window against brenvik-scan on the same
# receive file, for three shapes of file: 200 MB in 330 records, 128 MiB in
# 916 records of at most 1 MB, and one record of 100 MB. One run, the rounds
# interleaved; prints the medians, the ratio, and the longest time the window
# left a window manager's ping (bt-wm-ping, one every PING_MS) unanswered
# during a scan.
#
# The window runs inside a virtual X server as a new user would meet it
# (scripts/lib/clean_user.sh); the receive file is linked into its working
# folder, xdotool clicks テスト４２３, and the program's --report-scan-times
# tells the time from the click to the process label drawn reading
# "MPF化完了". brenvik-scan's time is that of the whole command.
#
#   bench/window_scan_bench.sh [ROUNDS]     (PING_MS=2 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/window_bench.sh
rounds=${1:-7}
ping_ms=${PING_MS:-2}
scan=$(realpath -m "${SCAN:-build/brenvik-scan}")
needs "$scan"

. scripts/lib/clean_user.sh
clean_user_start
work=$CLEAN_USER_DIR/bench
mkdir -p "$work"
program_pid= pinger_pid=
stop() {
  [ -z "$pinger_pid" ] || { kill "$pinger_pid" 2>/dev/null; wait "$pinger_pid" 2>/dev/null; } || true
  [ -z "$program_pid" ] || { kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null; } || true
  clean_user_stop
}
trap stop EXIT

# A receive file of RECORDS data records whose payload lengths the awk
# expression SIZES gives, rounded up to whole groups of four. The payload
# alphabet is base64's with '+' and '/' replaced by ':' and ';'.
make_receive_file() {  # make_receive_file FILE RECORDS SIZES
  local file=$1 records=$2 sizes=$3 i=0 chars
  {
    printf '"M","ZWWWPAGE.BOX"\r\n'
    printf '"T","タイトル","ブック"\r\n' | iconv -f UTF-8 -t SHIFT_JIS
    awk -v n="$records" "BEGIN { srand(423); for (i = 0; i < n; i++) print $sizes }" |
      while read -r chars; do
        i=$((i + 1))
        printf '"D","record%d","' "$i"
        head -c $(((chars + 3) / 4 * 3)) /dev/urandom | base64 -w0 | tr '+/' ':;'
        printf '"\r\n'
      done
  } >"$file"
}
# 200 MB in 330 records of one size; 128 MiB in 916 records of 1 KiB to 1 MB,
# most of them short (the mean of 1000000 u^5.85 is 146 KB).
make_receive_file "$work/even.txt" 330 'int(200000000 / 330)'
make_receive_file "$work/mixed.txt" 916 '1024 + int(998976 * rand() ^ 5.85)'
# And one record of 100 MB, where only the yields paced by time keep the
# window answering.
make_receive_file "$work/single.txt" 1 100000000
shapes=(even mixed single)
declare -A records=([even]=330 [mixed]=916 [single]=1)

tmp_dir=$XDG_DATA_HOME/Vantorel/tmp
mkfifo "$work/program.out" "$work/pinger.in" "$work/pinger.out"
"$program" --report-scan-times >"$work/program.out" 2>"$work/program.err" &
program_pid=$!
exec {from_program}<"$work/program.out"
read -r -t 20 word window x y <&$from_program || { cat "$work/program.err" >&2; exit 1; }
[ "$word" = ready ] || { echo "unexpected: $word" >&2; exit 1; }

"$pinger" "$window" "$ping_ms" <"$work/pinger.in" >"$work/pinger.out" &
pinger_pid=$!
exec {to_pinger}>"$work/pinger.in" {from_pinger}<"$work/pinger.out"
echo >&$to_pinger  # the first period starts

now_ns() { local t=$EPOCHREALTIME; echo $((${t/./} * 1000)); }
# Both write into the same folder, and the outputs of a round are moved
# aside, not deleted, until the end: on an ext4 without a journal each new
# file's inode is searched past every inode freed nearby in the last minutes,
# so a thousand files deleted before a scan, or a folder where they were,
# makes its creates several times slower than in a fresh folder.
kept=0
clear_outputs() {
  kept=$((kept + 1))
  mkdir -p "$work/kept/$kept"
  find "$tmp_dir" -maxdepth 1 \( -name '*.mpf' -o -name '*.index.tsv' \) \
    -exec mv -t "$work/kept/$kept" {} +
}

for ((r = 0; r < rounds; r++)); do
  for shape in "${shapes[@]}"; do
    # The window: the same file under the receive file's name.
    clear_outputs
    ln -f "$work/$shape.txt" "$tmp_dir/getdata.txt"
    echo >&$to_pinger
    read -r -t 10 _ <&$from_pinger
    xdotool mousemove "$x" "$y" click 1
    read -r -t 120 word ms <&$from_program ||
      { echo "no scan reported; the window said: $(tail -n 5 "$work/program.err")" >&2; exit 1; }
    [ "$word" = scan_ms ] || { echo "unexpected: $word" >&2; exit 1; }
    echo >&$to_pinger
    read -r -t 10 _ longest _ <&$from_pinger
    written=$(find "$tmp_dir" -name '*.mpf' | wc -l)
    [ "$written" -eq "${records[$shape]}" ] ||
      { echo "the window wrote $written files, not ${records[$shape]}" >&2; exit 1; }
    echo "$ms" >>"$work/$shape.window"
    echo "$longest" >>"$work/$shape.longest"

    # brenvik-scan on the same file.
    clear_outputs
    start=$(now_ns)
    "$scan" "$work/$shape.txt" "$tmp_dir" >/dev/null
    end=$(now_ns)
    awk -v ns=$((end - start)) 'BEGIN { print ns / 1e6 }' >>"$work/$shape.scan"
  done
done
clear_outputs
rm -rf "$work/kept"

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
largest() { sort -g "$1" | tail -n 1; }
printf 'window scan (test button) vs brenvik-scan, %d interleaved rounds, medians; pings every %s ms\n' \
  "$rounds" "$ping_ms"
printf '%-34s %10s %12s %7s %18s\n' shape window brenvik-scan ratio "unanswered (max)"
for shape in "${shapes[@]}"; do
  awk -v size="$(stat -c %s "$work/$shape.txt")" -v n="${records[$shape]}" \
      -v w="$(median "$work/$shape.window")" -v s="$(median "$work/$shape.scan")" \
      -v l="$(median "$work/$shape.longest")" -v lmax="$(largest "$work/$shape.longest")" 'BEGIN {
    name = sprintf("%.1f MB (%.1f MiB), %d records", size / 1e6, size / 1048576, n)
    printf "%-34s %7.1f ms %9.1f ms %7.2f %9.1f ms (%.1f)\n", name, w, s, w / s, l, lmax
  }'
done
echo "targets: ratio <= 1.25; longest unanswered <= 16 ms (median round)"
