#!/usr/bin/env bash
# The console scanner's peak memory on receive files that hold no data record
# worth keeping, one line of gigabytes each: a file without a line end (5 GB
# of zeros by default, sparse, so it takes no disk) and a file whose lines end
# in LF alone (2 GB by default: the box header, the column titles and records
# of 1 MiB, which the scan sees as one box header line). Each is scanned once
# and timed; the scan must say why it made no .mpf file. Prints the size, the
# time, the rate and the peak memory against the bound the scan keeps for the
# records it holds (4 x the longest data record + 32 MiB; here no record is
# held, so 32 MiB). The files go into a folder on the disk of $TMPDIR and are
# deleted at the end.
#
#   bench/scan_memory_bench.sh [GB_WITHOUT_LINE_END [GB_IN_LF]]
#                              (SCAN=path/to/brenvik-scan to override)
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
scan=${SCAN:-$root/build/brenvik-scan}
no_end_gb=${1:-5}
lf_gb=${2:-2}
[ -x "$scan" ] || { echo "build first: $scan not found" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (scripts/setup --test)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The LF file is written out; the one without a line end is sparse.
free_kib=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
need_kib=$((lf_gb * 1024 * 1024 + 1024 * 1024))
[ "$free_kib" -gt "$need_kib" ] ||
  { echo "not enough disk in $work: ${lf_gb} GB and 1 GB to spare needed" >&2; exit 1; }

truncate -s "${no_end_gb}G" "$work/no-line-end.txt"
{
  printf '"M","ZWWWPAGE.BOX"\n'
  printf '"T","タイトル","ブック"\n' | iconv -f UTF-8 -t SHIFT_JIS
} >"$work/lf.txt"
# One record of 1 MiB of payload, repeated: the content does not matter to
# the scan, which sees none of it as a record.
{
  printf '"D","page","'
  head -c $((3 << 18)) /dev/urandom | base64 -w0 | tr '+/' ':;'
  printf '"\n'
} >"$work/record.txt"
record_bytes=$(stat -c %s "$work/record.txt")
records=$((lf_gb * 1024 * 1024 * 1024 / record_bytes))
for ((i = 0; i < records; i++)); do cat "$work/record.txt"; done >>"$work/lf.txt"
rm "$work/record.txt"

# run NAME FILE EXPECTED_REASON: one scan, its figures on one line.
run() {
  local name=$1 file=$2 reason=$3 size figures peak_kib seconds
  size=$(stat -c %s "$file")
  rm -rf "$work/out"
  figures=$(/usr/bin/time -f '%M %e' "$scan" "$file" "$work/out" 2>"$work/err" >/dev/null; tail -n 1 "$work/err")
  grep -qF -- "$reason" "$work/err" ||
    { echo "$name: the scan did not say '$reason': $(head -n 3 "$work/err")" >&2; exit 1; }
  ! ls "$work/out"/*.mpf >/dev/null 2>&1 || { echo "$name: the scan wrote .mpf files" >&2; exit 1; }
  read -r peak_kib seconds <<<"$figures"
  awk -v name="$name" -v size="$size" -v peak="$peak_kib" -v s="$seconds" 'BEGIN {
    printf "%-22s %6.2f GB  %7.2f s  %6.0f MB/s  peak memory %7.1f MiB (bound 32 MiB)\n",
      name, size / 1e9, s, (s > 0 ? size / s / 1e6 : 0), peak / 1024
    if (peak > 32 * 1024) exit 1
  }' || { echo "$name: peak memory over the bound" >&2; exit 1; }
}
run "no line end (zeros)" "$work/no-line-end.txt" "ボックスヘッダ"
rm "$work/no-line-end.txt"
run "lines in LF alone" "$work/lf.txt" "LF だけで区切られています"
