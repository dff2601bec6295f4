#!/usr/bin/env bash
# How long the real window leaves a window manager's ping (bt-wm-ping, one
# every PING_MS) unanswered while it receives a large transfer over a
# pseudo-terminal and at its end, when the receive file goes onto the disk
# and the scan reads it. The transfer is SIZE_MB of short lines that are no
# records, so the scan only reads; the end comes by 無通信で終了 (COM1_QUIET=1),
# since a pseudo-terminal has no modem lines. Prints, per round and as the
# largest of all rounds, the longest unanswered ping while receiving and at
# the end (from the last byte until the port is closed and the scan is over).
#
#   bench/reception_end_bench.sh [ROUNDS]     (SIZE_MB=1024, PING_MS=2 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/window_bench.sh
rounds=${1:-3}
size_mb=${SIZE_MB:-1024}
ping_ms=${PING_MS:-2}
needs

. scripts/lib/clean_user.sh
clean_user_start
work=$CLEAN_USER_DIR/bench
mkdir -p "$work"
program_pid= pinger_pid= sender_pid=
stop() {
  for pid in "$pinger_pid" "$program_pid" "$sender_pid"; do
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; } || true
  done
  clean_user_stop
}
trap stop EXIT

# The transfer: lines of 78 characters and CR LF, none of them a record.
awk -v n=$((size_mb * 1048576 / 80)) 'BEGIN {
  line = sprintf("%078d", 0); gsub(/0/, "x", line)
  for (i = 0; i < n; i++) printf "%s\r\n", line }' >"$work/transfer.txt"
bytes=$(stat -c %s "$work/transfer.txt")

# The handheld's end: a pseudo-terminal whose slave COM1 names; each line on
# its stdin sends the transfer once and answers "sent" when the last byte is
# written.
mkfifo "$work/sender.in" "$work/sender.out"
cat >"$work/sender.py" <<'PY'
import os, sys, tty
master, slave = os.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
for _ in sys.stdin:
    with open(sys.argv[1], "rb") as f:
        while chunk := f.read(1 << 20):
            view = memoryview(chunk)
            while view:
                view = view[os.write(master, view):]
    print("sent", flush=True)
PY
python3 "$work/sender.py" "$work/transfer.txt" <"$work/sender.in" >"$work/sender.out" &
sender_pid=$!
exec {to_sender}>"$work/sender.in" {from_sender}<"$work/sender.out"
read -r -t 10 slave <&$from_sender
printf '[Quillmere]\nCOM1=%s\nCOM1_QUIET=1\n' "$slave" >"$XDG_CONFIG_HOME/Vantorel.conf"

mkfifo "$work/program.out" "$work/pinger.in" "$work/pinger.out"
"$program" --report-scan-times >"$work/program.out" 2>"$work/program.err" &
program_pid=$!
exec {from_program}<"$work/program.out"
read -r -t 20 word window _ <&$from_program || { cat "$work/program.err" >&2; exit 1; }
[ "$word" = ready ] || { echo "unexpected: $word" >&2; exit 1; }
"$pinger" "$window" "$ping_ms" <"$work/pinger.in" >"$work/pinger.out" &
pinger_pid=$!
exec {to_pinger}>"$work/pinger.in" {from_pinger}<"$work/pinger.out"
echo >&$to_pinger  # the first period starts

port_held() { ls -l "/proc/$program_pid/fd" 2>/dev/null | grep -q " -> $slave\$"; }
. scripts/lib/guest_wait.sh  # wait_for SECONDS COMMAND...
receive_file=$XDG_DATA_HOME/Vantorel/tmp/getdata.txt
# The working folder's lock (/proc/locks: MAJOR:MINOR:INODE), held from the
# start of a reception until the scan at its end is over.
folder_locked() {
  local inode
  inode=$(stat -c %i "$XDG_DATA_HOME/Vantorel/tmp/getdata.lock" 2>/dev/null) || return 1
  grep -q ":$inode " /proc/locks
}
period() { echo >&$to_pinger; read -r -t 10 _ longest _ <&$from_pinger; echo "$longest"; }

printf 'the window receiving %d bytes over a pseudo-terminal, then its end; pings every %s ms\n' \
  "$bytes" "$ping_ms"
printf '%-6s %22s %22s\n' round "receiving: unanswered" "the end: unanswered"
worst_receiving=0 worst_end=0
for ((r = 1; r <= rounds; r++)); do
  # Out of the window's way before the round: the start-up check's port.
  wait_for 20 eval '! port_held' || { echo "the port stayed open" >&2; exit 1; }
  period >/dev/null
  xdotool windowfocus --sync "$window" key alt+r
  wait_for 20 port_held ||
    { echo "the receive button did not open the port: $(tail -n 3 "$work/program.err")" >&2; exit 1; }
  echo >&$to_sender
  read -r -t 600 word <&$from_sender
  [ "$word" = sent ] || { echo "the sender stopped: $word" >&2; exit 1; }
  receiving=$(period)
  # The end: the quiet second, the sync, the close, the scan.
  wait_for 600 eval '! port_held' || { echo "the reception did not end" >&2; exit 1; }
  wait_for 600 eval '! folder_locked' || { echo "the scan did not end" >&2; exit 1; }
  end=$(period)
  got=$(stat -c %s "$receive_file")
  [ "$got" -eq "$bytes" ] || { echo "the receive file holds $got of $bytes bytes" >&2; exit 1; }
  printf '%-6d %19.1f ms %19.1f ms\n' "$r" "$receiving" "$end"
  worst_receiving=$(awk -v a="$worst_receiving" -v b="$receiving" 'BEGIN { print (b > a ? b : a) }')
  worst_end=$(awk -v a="$worst_end" -v b="$end" 'BEGIN { print (b > a ? b : a) }')
done
printf '%-6s %19.1f ms %19.1f ms\n' largest "$worst_receiving" "$worst_end"
echo "target: the end's longest unanswered <= 16 ms"
