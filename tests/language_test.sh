#!/usr/bin/env bash
# The console texts in the user's language: the two programs' --help and the
# scripts' lines for the user, under a Japanese locale and under others.
#   language_test.sh BRENVIK_TOLVANE BRENVIK_SCAN
set -uo pipefail
tolvane=$(realpath "$1")
scan=$(realpath "$2")
cd "$(dirname "$0")/.."
passes=0
failures=0
pass() { passes=$((passes + 1)); }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# help_of LOCALE_ASSIGNMENTS... -- PROGRAM: the help under exactly these
# locale variables, the others removed.
help_of() {
  local vars=()
  while [ "$1" != -- ]; do
    vars+=("$1")
    shift
  done
  env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE "${vars[@]}" QT_QPA_PLATFORM=offscreen "$2" --help
}

# The option rows' descriptions all start in one terminal column, wide
# characters counted twice; prints the rows it saw, or what is out of line.
columns() {
  python3 -c '
import sys, unicodedata
def width(s):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in s)
starts = set()
rows = 0
section = False
for line in sys.stdin.read().splitlines():
    if line.endswith(":") and not line.startswith(" "):
        section = line in ("Options:", "オプション:")
        continue
    if not section or not line.startswith("  -"):
        continue
    rows += 1
    gap = line.find("  ", 2)
    rest = gap + len(line[gap:]) - len(line[gap:].lstrip(" "))
    starts.add(width(line[:rest]))
print(rows if len(starts) == 1 else "columns %s" % sorted(starts))
'
}

for program in "$tolvane" "$scan"; do
  name=$(basename "$program")
  for env in "LANG=ja_JP.UTF-8" "LC_ALL=ja_JP.UTF-8 LANG=C" "LANG=C LC_MESSAGES=ja_JP.UTF-8"; do
    # shellcheck disable=SC2086
    text=$(help_of $env -- "$program")
    [[ $text == 使用法:\ $name* ]] && pass || fail "$name under $env: starts '${text%%$'\n'*}'"
    for english in Usage Options Displays "Exit status" print; do
      [[ $text != *"$english"* ]] && pass || fail "$name under $env: has '$english'"
    done
    rows=$(columns <<<"$text")
    [[ $rows =~ ^[1-9][0-9]*$ ]] && pass || fail "$name under $env: $rows"
  done
  for env in "LANG=C" "LANG=en_US.UTF-8" "LC_ALL=C LANG=ja_JP.UTF-8" ""; do
    # shellcheck disable=SC2086
    text=$(help_of $env -- "$program")
    [[ $text == Usage:\ $name* ]] && pass || fail "$name under '$env': starts '${text%%$'\n'*}'"
    [[ $text != *オプション* && $text != *使用法* ]] && pass || fail "$name under '$env': has Japanese"
    rows=$(columns <<<"$text")
    [[ $rows =~ ^[1-9][0-9]*$ ]] && pass || fail "$name under '$env': $rows"
  done
done

# The scripts: scripts/sample-pty's instructions, and the lines of
# scripts/setup (through the helper it has them from).
for env in "LANG=ja_JP.UTF-8|プログラムで「ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信」を押してから" \
  "LC_MESSAGES=ja_JP.UTF-8|バイト送りました。" "LANG=C|Press ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信 in the program" \
  "LC_ALL=C.UTF-8 LANG=ja_JP.UTF-8|Sent 707 bytes."; do
  vars=${env%%|*} want=${env#*|}
  # shellcheck disable=SC2086
  said=$(printf '\n\n' | env -u LC_ALL -u LC_MESSAGES -u LANG $vars timeout 10 scripts/sample-pty 2>&1 >/dev/null)
  [[ $said == *"$want"* ]] && pass || fail "scripts/sample-pty under $vars lacks '$want': $said"
done
for env in "LANG=ja_JP.UTF-8|ありません" "LANG=C|Missing" "LC_ALL=C LANG=ja_JP.UTF-8|Missing" \
  "LANG=C LC_MESSAGES=ja|ありません" "LANG=fr_FR.UTF-8 LC_MESSAGES=|Missing"; do
  vars=${env%%|*} want=${env#*|}
  # shellcheck disable=SC2086
  said=$(env -u LC_ALL -u LC_MESSAGES -u LANG $vars bash -c '. scripts/lib/say.sh; say "Missing x" "x がありません"' 2>&1)
  [[ $said == *"$want"* ]] && pass || fail "say under $vars: '$said', not '$want'"
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]
