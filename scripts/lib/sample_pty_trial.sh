#!/usr/bin/env bash
# The README's trial without a handheld, its steps as written there, for
# the user who runs this: scripts/sample-pty, COM1 pointed at its link in
# ~/.config/Vantorel.conf, the receive button, Enter in the first terminal,
# 通信中断 and テスト４２３. The program runs on a virtual X server, in a home
# of its own (HOME and XDG_RUNTIME_DIR in a scratch folder), and tells its
# messages on stderr instead of in message boxes (--report-scan-times, which
# also says where テスト４２３ is). From a work tree with build/ made;
# prints one line, or fails saying what went otherwise.
#
#   scripts/lib/sample_pty_trial.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "${1:-}" != --on-display ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-display
fi
program=$PWD/build/brenvik-tolvane
sample=$PWD/docs/sample/getdata.txt

scratch=$(mktemp -d)
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run
unset XDG_CONFIG_HOME XDG_DATA_HOME
mkdir -p "$HOME/.config" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
pty_pid= program_pid=
stop() {
  for pid in $program_pid $pty_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop EXIT
fail() {
  echo "sample-pty trial as $(id -un): $*" >&2
  if [ -s "$scratch/program.err" ]; then sed 's/^/  the program said: /' "$scratch/program.err" >&2; fi
  exit 1
}
. scripts/lib/guest_wait.sh  # wait_for SECONDS COMMAND...

# 1. In one terminal, scripts/sample-pty; its Enter comes through a pipe.
mkfifo "$scratch/keys" "$scratch/program.out"
scripts/sample-pty <"$scratch/keys" >"$scratch/pty.out" 2>"$scratch/pty.err" &
pty_pid=$!
exec {keys}>"$scratch/keys"
wait_for 10 test -s "$scratch/pty.out" || fail "scripts/sample-pty printed no terminal"
tty=$(head -n 1 "$scratch/pty.out")
link=$XDG_RUNTIME_DIR/brenvik-sample-tty
[ "$(readlink "$link")" = "$tty" ] || fail "no link $link to $tty"

# 2. COM1 at the link.
printf '[Quillmere]\nCOM1=%s\n' "$link" >"$HOME/.config/Vantorel.conf"

# 3. The program; its start-up check opens and closes COM1. Alt+R is
# ﾗｲﾌﾞﾗﾘﾃﾞｰﾀの受信(&R).
QT_QPA_PLATFORM=xcb "$program" --report-scan-times >"$scratch/program.out" \
  2>"$scratch/program.err" &
program_pid=$!
exec {from_program}<"$scratch/program.out"
read -r -t 30 word window x y <&$from_program || fail "the window did not show"
[ "$word" = ready ] || fail "unexpected: $word"
! grep -q '^COM1' "$scratch/program.err" || fail "the start-up check failed"
holds_tty() { ls -l "/proc/$program_pid/fd" 2>/dev/null | grep -q " -> $tty\$"; }
let_go_of_tty() { ! holds_tty; }
xdotool windowfocus --sync "$window" key alt+r
wait_for 10 holds_tty || fail "the receive button did not open $tty"

# 4. Enter in the first terminal sends the sample.
echo >&$keys
received=$HOME/.local/share/Vantorel/tmp/getdata.txt
wait_for 10 cmp -s "$sample" "$received" ||
  fail "received $(stat -c %s "$received" 2>/dev/null || echo no) bytes, not the $(stat -c %s "$sample") of the sample"

# 5. 通信中断 (Esc) keeps the bytes and closes the port; テスト４２３
# converts them.
xdotool key Escape
wait_for 10 grep -q '受信を中断しました' "$scratch/program.err" || fail "通信中断 did not stop"
wait_for 10 let_go_of_tty || fail "the port stayed open after 通信中断"
# Only the program has the terminal open: the stand-in does not hold its end.
! grep -q '他のプログラムも' "$scratch/program.err" || fail "another opener of the terminal was seen"
xdotool mousemove "$x" "$y" click 1
read -r -t 30 word _ <&$from_program || fail "テスト４２３ did not finish"
[ "$word" = scan_ms ] || fail "unexpected: $word"
tmp_dir=$HOME/.local/share/Vantorel/tmp
mpf=$(find "$tmp_dir" -maxdepth 1 -name '*.mpf' | wc -l)
[ "$mpf" -eq 2 ] || fail "テスト４２３ wrote $mpf .mpf files, not 2"
index=$(cut -f 2,4 "$tmp_dir"/*.index.tsv)
[ "$index" = $'タイトル\tバイト数\n番組表\t426\nニュース\t43' ] || fail "the index lists: $index"
# Enter again ends the pseudo-terminal, and its link goes with it.
echo >&$keys
wait "$pty_pid" || fail "scripts/sample-pty ended with status $?"
pty_pid=
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "scripts/sample-pty left $link"
echo "sample-pty trial as $(id -un): the sample's $(stat -c %s "$sample") bytes received over $tty, two .mpf files"
