#!/usr/bin/env bash
# The console scanner on a receive file of about 100 MB (16 records of 6 MiB
# payload), timed in one run, interleaved, against `base64 -d` on a base64 file
# of the same size and against `cp` of the receive file, each also followed by
# `sync` of its output: the scan puts every file on the disk before it names
# it, so its peers are the durable ones. Prints the medians, the ratios and
# the scanner's peak memory. The work folder is on the disk of $TMPDIR.
#
#   bench/scan_bench.sh [ROUNDS]        (SCAN=path/to/brenvik-scan to override)
set -euo pipefail
# EPOCHREALTIME writes the decimal mark of the locale; now_ns needs a point.
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
scan=${SCAN:-$root/build/brenvik-scan}
rounds=${1:-7}
[ -x "$scan" ] || { echo "build first: $scan not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

records=16
payload_chars=$((6 * 1024 * 1024))
raw_bytes=$((payload_chars / 4 * 3))

# The payload alphabet is base64's with '+' and '/' replaced by ':' and ';'.
{
  printf '"M","ZWWWPAGE.BOX"\r\n'
  printf '"T","タイトル","ブック"\r\n' | iconv -f UTF-8 -t SHIFT_JIS
  for ((i = 1; i <= records; i++)); do
    printf '"D","record%d","' "$i"
    head -c "$raw_bytes" /dev/urandom | base64 -w0 | tr '+/' ':;'
    printf '"\r\n'
  done
} >"$work/getdata.txt"
size=$(stat -c %s "$work/getdata.txt")
head -c $((size / 77 * 57)) /dev/urandom | base64 >"$work/data.b64"  # 76 characters a line
largest_line=$((payload_chars + 64))

now_ns() { local t=$EPOCHREALTIME; echo $((${t/./} * 1000)); }
time_ns() {  # time_ns CMD...: runs CMD, prints its wall time in ns
  local start end
  start=$(now_ns)
  "$@" >/dev/null
  end=$(now_ns)
  echo $((end - start))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Every output is a new file, as the scan's are; the disk has taken what the
# round before left before the next command starts.
fresh() { rm -rf "$work/out" "$work/data.bin" "$work/copy.txt"; sync -f "$work"; }
: >"$work/scan.t"; : >"$work/b64.t"; : >"$work/cp.t"; : >"$work/b64sync.t"; : >"$work/cpsync.t"
for ((r = 0; r < rounds; r++)); do
  fresh
  time_ns "$scan" "$work/getdata.txt" "$work/out" >>"$work/scan.t"
  fresh
  time_ns sh -c "base64 -d '$work/data.b64' >'$work/data.bin'" >>"$work/b64.t"
  fresh
  time_ns sh -c "base64 -d '$work/data.b64' >'$work/data.bin' && sync '$work/data.bin'" >>"$work/b64sync.t"
  fresh
  time_ns cp "$work/getdata.txt" "$work/copy.txt" >>"$work/cp.t"
  fresh
  time_ns sh -c "cp '$work/getdata.txt' '$work/copy.txt' && sync '$work/copy.txt'" >>"$work/cpsync.t"
done
fresh
rm -rf "$work/out"
peak_kib=$(/usr/bin/time -f %M "$scan" "$work/getdata.txt" "$work/out" 2>&1 >/dev/null | tail -n 1)
[ "$(ls "$work/out"/*.mpf | wc -l)" -eq "$records" ] || { echo "scan wrote the wrong number of files" >&2; exit 1; }

scan_ns=$(median <"$work/scan.t")
b64_ns=$(median <"$work/b64.t")
cp_ns=$(median <"$work/cp.t")
b64sync_ns=$(median <"$work/b64sync.t")
cpsync_ns=$(median <"$work/cpsync.t")
awk -v size="$size" -v s="$scan_ns" -v b="$b64_ns" -v c="$cp_ns" -v peak="$peak_kib" \
    -v bs="$b64sync_ns" -v cs="$cpsync_ns" \
    -v line="$largest_line" -v rounds="$rounds" 'BEGIN {
  printf "receive file        %.1f MB, %d rounds, medians\n", size / 1e6, rounds
  printf "brenvik-scan        %8.1f ms  %7.0f MB/s\n", s / 1e6, size / (s / 1e9) / 1e6
  printf "base64 -d           %8.1f ms\n", b / 1e6
  printf "cp                  %8.1f ms\n", c / 1e6
  printf "base64 -d + sync    %8.1f ms\n", bs / 1e6
  printf "cp + sync           %8.1f ms\n", cs / 1e6
  printf "scan / base64 -d    %8.3f   (must be <= 0.5, aim 0.25)\n", s / b
  printf "scan / cp           %8.3f   (aim <= 1.5)\n", s / c
  printf "scan / (base64 -d + sync) %6.3f   (aim <= 0.35)\n", s / bs
  printf "scan / (cp + sync)  %8.3f   (aim <= 1.3)\n", s / cs
  bound = (4 * line + 32 * 1048576) / 1024
  printf "peak memory         %8.1f MiB (bound 4 x largest line + 32 MiB = %.1f MiB)\n", peak / 1024, bound / 1024
}'
