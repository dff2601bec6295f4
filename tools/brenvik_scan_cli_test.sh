#!/usr/bin/env bash
# brenvik-scan as a shell user meets it: the standard streams, the exit
# status and the refusals that only the real program on the real disk shows.
#   brenvik_scan_cli_test.sh PATH_TO_BRENVIK_SCAN
set -uo pipefail
scan=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# expect STATUS DESCRIPTION COMMAND...: runs the command, stderr into $dir/err.
expect() {
  local want=$1 what=$2
  shift 2
  "$@" 2>"$dir/err"
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want; stderr: $(cat "$dir/err")"
    failures=$((failures + 1))
  fi
}
err_has() {
  grep -qF -- "$1" "$dir/err" || {
    echo "FAIL: stderr lacks '$1': $(cat "$dir/err")"
    failures=$((failures + 1))
  }
}
# Every message starts with the program's name; its further lines are indented.
err_is_one_message() {
  if [ "$(grep -c '^brenvik-scan: ' "$dir/err")" != 1 ] || grep -qv '^brenvik-scan: \|^  ' "$dir/err"; then
    echo "FAIL: not one message: $(cat "$dir/err")"
    failures=$((failures + 1))
  fi
}

# Two records whose payloads decode to three bytes each; "ブック" in Shift_JIS.
printf '"M","ZWWWPAGE.BOX"\r\n"T","name","\x83\x75\x83\x62\x83\x4e"\r\n"D","a","0000"\r\n"D","b","0000"\r\n' \
  >"$dir/getdata.txt"

expect 0 "--version" "$scan" --version
[ "$("$scan" --version)" = "$("$scan" -V)" ] || { echo "FAIL: -V"; failures=$((failures + 1)); }
expect 1 "--version into a full disk" sh -c '"$0" --version >/dev/full' "$scan"
err_has "標準出力に書き込めません"
err_is_one_message
expect 1 "paths into a full disk" sh -c '"$0" "$1" "$2/full" >/dev/full' "$scan" "$dir/getdata.txt" "$dir"
err_has "標準出力に書き込めません"
err_is_one_message
expect 1 "paths into a closed stdout" sh -c '"$0" "$1" "$2/closed" >&-' "$scan" "$dir/getdata.txt" "$dir"
err_has "標準出力に書き込めません"
[ "$(cat "$dir"/closed/*.mpf | wc -c)" = 6 ] ||
  { echo "FAIL: a closed stdout let the paths into the .mpf file"; failures=$((failures + 1)); }
expect 0 "paths to a pipe" sh -c '"$0" "$1" "$2/ok" | grep -q "/ok/.*\.mpf$"' "$scan" "$dir/getdata.txt" "$dir"

# /dev/stdin lives in /dev: the default output folder would be a device folder.
expect 1 "receive file on stdin, default folder" sh -c '"$0" /dev/stdin <"$1"' "$scan" "$dir/getdata.txt"
err_has "/dev はデバイスのファイルシステム"
expect 0 "receive file on stdin, folder given" sh -c '"$0" /dev/stdin "$2/from-stdin" <"$1" >/dev/null' \
  "$scan" "$dir/getdata.txt" "$dir"
# "-" is standard input, and its files go into the current folder.
mkdir "$dir/here"
(cd "$dir/here" && expect 0 "- from a pipe" sh -c 'cat "$1" | "$0" - >"$2/dash.out"' "$scan" \
  "$dir/getdata.txt" "$dir")
[ "$(grep -c '^\./2.*\.mpf$' "$dir/dash.out")" = 2 ] && [ "$(ls "$dir"/here/*.mpf | wc -l)" = 2 ] ||
  { echo "FAIL: - did not write into the current folder: $(cat "$dir/dash.out")"; failures=$((failures + 1)); }

ln -s "$dir/nowhere" "$dir/dangling"
expect 1 "a dangling link as the folder" "$scan" "$dir/getdata.txt" "$dir/dangling"
err_has "存在しない $dir/nowhere へのリンクです"
err_is_one_message
expect 1 "an unreadable receive file" "$scan" "$dir/missing.txt" "$dir/never"
[ ! -e "$dir/never" ] || { echo "FAIL: folder made for a missing file"; failures=$((failures + 1)); }

expect 0 "a file with no records" "$scan" /etc/hostname "$dir/none"
err_has "ボックスヘッダ"
expect 0 "an empty file" "$scan" /dev/null "$dir/none"
err_has "受信ファイルは空です。"
err_is_one_message
# A transfer that stopped inside the last record: the one before it is
# written, the cut one is not, and the status says so.
head -c -3 "$dir/getdata.txt" >"$dir/cut.txt"
expect 3 "a record cut off by the end of the file" sh -c '"$0" "$1" "$2/cut" >"$2/cut.out"' "$scan" \
  "$dir/cut.txt" "$dir"
err_has "途中で切れています"
err_is_one_message
[ "$(wc -l <"$dir/cut.out")" = 1 ] && [ "$(ls "$dir"/cut/*.mpf | wc -l)" = 1 ] ||
  { echo "FAIL: a cut record: $(cat "$dir/cut.out")"; failures=$((failures + 1)); }
LC_ALL=C "$scan" --help | grep -q '^  3  the last data record was cut off' ||
  { echo "FAIL: --help does not name exit status 3"; failures=$((failures + 1)); }
expect 2 "an unknown option" "$scan" --bogus
err_has "不明なオプションです: --bogus"
err_is_one_message
expect 2 "no receive file" "$scan"
err_has "受信ファイルが指定されていません。"
err_is_one_message
expect 0 "no progress when stderr is no terminal" sh -c '"$0" "$1" "$2/quiet" >/dev/null' "$scan" \
  "$dir/getdata.txt" "$dir"
[ ! -s "$dir/err" ] || { echo "FAIL: stderr not empty: $(cat "$dir/err")"; failures=$((failures + 1)); }

cp "$dir/getdata.txt" "$dir/-dash.txt"
(cd "$dir" && expect 0 "a file name after --" "$scan" -- -dash.txt out >/dev/null)

# A file size limit (ulimit -f, in KiB here) is a write error with the
# program's message, not a SIGXFSZ that kills it (exit 153).
big=$(head -c 6000 /dev/zero | tr '\0' 'A')
printf '"M","ZWWWPAGE.BOX"\r\n"T","name","\x83\x75\x83\x62\x83\x4e"\r\n"D","a","%s"\r\n' "$big" \
  >"$dir/big.txt"
expect 1 "a file size limit" sh -c 'ulimit -f 2 && exec "$0" "$1" "$2/limited"' "$scan" "$dir/big.txt" "$dir"
err_has "ファイルが大きすぎます"

# A receive file locked by another program, through any of its names, is not
# scanned, and the refusal leaves no folder; nothing goes beside the file,
# which may lie in a folder this user cannot write.
mkdir "$dir/work"
cp "$dir/getdata.txt" "$dir/work/getdata.txt"
ln -s "$dir/work/getdata.txt" "$dir/symlink.txt"
ln "$dir/work/getdata.txt" "$dir/hardlink.txt"
exec {held}<"$dir/work/getdata.txt"
flock -x "$held"
expect 1 "a locked file" "$scan" "$dir/work/getdata.txt" "$dir/refused"
err_has "別のプログラム"
expect 1 "a locked file through a link" "$scan" "$dir/symlink.txt" "$dir/refused"
expect 1 "a locked file through a hard link" "$scan" "$dir/hardlink.txt" "$dir/refused"
expect 1 "a locked file on stdin" sh -c '"$0" /dev/stdin "$1/refused" <"$2"' "$scan" "$dir" \
  "$dir/work/getdata.txt"
[ ! -e "$dir/refused" ] || { echo "FAIL: a refused scan made its folder"; failures=$((failures + 1)); }
exec {held}<&-
expect 0 "the file once free" sh -c '"$0" "$1" "$2/free" >/dev/null' "$scan" "$dir/symlink.txt" "$dir"
[ "$(ls -A "$dir/work")" = getdata.txt ] ||
  { echo "FAIL: left beside the receive file: $(ls -A "$dir/work")"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all passed"
[ "$failures" -eq 0 ]
