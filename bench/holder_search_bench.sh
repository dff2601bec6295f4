#!/usr/bin/env bash
# A busy port on a crowded system: PROCESSES processes of this user with
# DESCRIPTORS descriptors each (bt-proc-crowd), one of which holds COM1 in
# exclusive mode, so that naming the holder means looking at every
# descriptor. The real window runs inside a virtual X server as a new user
# would meet it (scripts/lib/clean_user.sh), with its message boxes
# (--report-messages); a window manager's ping (bt-wm-ping, one every
# PING_MS) measures how long the program leaves it unanswered. Prints
#
# - the start-up, whose port check meets the busy port: when the first
#   window (the message box) appeared, when the holder's name was in it, and
#   the longest unanswered ping of the box until then;
# - ROUNDS presses of Alt+R (the receive button) on the same busy port: the
#   same from the key on, pinging the main window;
# - a reception once the holder has let go: the port's watch of other
#   openers looks at every process when the port opens and again when
#   another program opens the device (the benchmark, half a second later);
#   the longest unanswered ping over three times the longest time to a name
#   above (at least 2 s).
#
# Run as root, the program runs without CAP_SYS_ADMIN (setpriv), with which
# it would open the port past the exclusive mode.
#
#   bench/holder_search_bench.sh [ROUNDS]   (PROCESSES=4000, DESCRIPTORS=500, PING_MS=2)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/window_bench.sh
rounds=${1:-3}
processes=${PROCESSES:-4000}
descriptors=${DESCRIPTORS:-500}
ping_ms=${PING_MS:-2}
crowd=$(realpath -m build/bt-proc-crowd)
needs "$crowd"
# Each sleeper holds its descriptors; the kernel's limits must leave room.
pid_max=$(cat /proc/sys/kernel/pid_max)
if [ $((processes + 1000)) -gt "$pid_max" ] || [ $((processes + 1000)) -gt "$(ulimit -u)" ]; then
  echo "$processes processes do not fit: pid_max $pid_max, ulimit -u $(ulimit -u)" >&2
  exit 1
fi
if [ $((descriptors + 16)) -gt "$(ulimit -n)" ]; then
  echo "$descriptors descriptors a process do not fit: ulimit -n $(ulimit -n)" >&2
  exit 1
fi

. scripts/lib/clean_user.sh
clean_user_start
work=$CLEAN_USER_DIR/bench
mkdir -p "$work"
slave=$(sed -n 's/^COM1=//p' "$XDG_CONFIG_HOME/Vantorel.conf")
crowd_pid= program_pid= box_pinger_pid= pinger_pid=
stop() {
  for pid in "$box_pinger_pid" "$pinger_pid" "$program_pid" "$crowd_pid"; do
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; } || true
  done
  clean_user_stop
}
trap stop EXIT

now_ms() { local t=$EPOCHREALTIME; echo "${t/./}" | awk '{ printf "%.3f", $1 / 1000 }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# The crowd, and the holder of COM1 at its head; it ends when its stdin does.
mkfifo "$work/crowd.in" "$work/crowd.out"
"$crowd" --hold "$slave" "$processes" "$descriptors" <"$work/crowd.in" >"$work/crowd.out" &
crowd_pid=$!
exec {to_crowd}>"$work/crowd.in" {from_crowd}<"$work/crowd.out"
read -r -t 120 word holder <&$from_crowd || { echo "the crowd did not start" >&2; exit 1; }
[ "$word" = ready ] || { echo "unexpected from the crowd: $word" >&2; exit 1; }
holder_line="bt-proc-crowd (PID $holder)"

run=("$program" --report-messages)
[ "$(id -u)" -ne 0 ] || run=(setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin "${run[@]}")
mkfifo "$work/program.out" "$work/box_pinger.in" "$work/box_pinger.out" "$work/pinger.in" \
  "$work/pinger.out"
started=$(now_ms)
"${run[@]}" >"$work/program.out" 2>"$work/program.err" &
program_pid=$!
exec {from_program}<"$work/program.out"

# Reads the program's lines until a message box has shown the holder's name:
# sets shown (when the box appeared), found, and box_x box_y (its OK button,
# which moves as the box grows). A box without the name that stays 60 s is a
# failure.
read_message() {  # read_message [box]: ping the box
  local word a b c d
  shown= found=
  while read -r -t 60 word a b c d <&$from_program; do
    case $word in
      key)
        [ -n "$pressed" ] || pressed=$a
        ;;
      message)
        shown=$d
        if [ -n "${1:-}" ]; then
          "$pinger" "$a" "$ping_ms" <"$work/box_pinger.in" >"$work/box_pinger.out" &
          box_pinger_pid=$!
          exec {to_box_pinger}>"$work/box_pinger.in" {from_box_pinger}<"$work/box_pinger.out"
          echo >&$to_box_pinger
        fi
        ;;
      message_text)
        box_x=$b box_y=$c
        if [[ "$d" == *"$holder_line"* ]]; then
          found=$a
          return 0
        fi
        ;;
    esac
  done
  echo "no message named $holder_line; the program said: $(tail -n 5 "$work/program.err")" >&2
  exit 1
}
close_box() { xdotool mousemove "$box_x" "$box_y" click 1; }

# The start-up: nothing to ping before the box is there.
read_message box
echo >&$to_box_pinger
read -r -t 10 _ startup_longest _ <&$from_box_pinger
exec {to_box_pinger}>&-
wait "$box_pinger_pid" 2>/dev/null || true
box_pinger_pid=
startup_shown=$(elapsed "$started" "$shown")
startup_found=$(elapsed "$started" "$found")
close_box
read -r -t 60 word window x y <&$from_program || { cat "$work/program.err" >&2; exit 1; }
[ "$word" = ready ] || { echo "unexpected: $word" >&2; exit 1; }

"$pinger" "$window" "$ping_ms" <"$work/pinger.in" >"$work/pinger.out" &
pinger_pid=$!
exec {to_pinger}>"$work/pinger.in" {from_pinger}<"$work/pinger.out"
echo >&$to_pinger
for ((r = 0; r < rounds; r++)); do
  sleep 0.5
  echo >&$to_pinger
  read -r -t 10 _ _ _ <&$from_pinger
  # No window manager gives it the keys.
  xdotool windowfocus --sync "$window"
  pressed=
  xdotool key alt+r
  read_message
  [ -n "$pressed" ] || { echo "the window did not tell of the key" >&2; exit 1; }
  echo >&$to_pinger
  read -r -t 10 _ longest _ <&$from_pinger
  echo "$(elapsed "$pressed" "$shown") $(elapsed "$pressed" "$found") $longest" >>"$work/rounds"
  close_box
done

# The reception on the port set free.
echo release >&$to_crowd
read -r -t 10 word <&$from_crowd || true
[ "$word" = released ] || { echo "the holder did not let go" >&2; exit 1; }
span=$(awk '{ if ($2 > m) m = $2 } END { s = 3 * m / 1000; printf "%.1f", s < 2 ? 2 : s }' \
  "$work/rounds")
sleep 0.5
echo >&$to_pinger
read -r -t 10 _ _ _ <&$from_pinger
xdotool windowfocus --sync "$window"
xdotool key alt+r
read -r -t 10 word _ <&$from_program || true
[ "$word" = key ] || { echo "the window did not tell of the key: $word" >&2; exit 1; }
sleep 0.5
# Another program opens the device (where this user may, past the exclusive
# mode: as root).
(exec {device}<>"$slave") 2>/dev/null || true
sleep "$span"
echo >&$to_pinger
read -r -t 10 _ watch_longest _ <&$from_pinger

printf 'busy COM1 among %d processes x %d descriptors; pings every %s ms\n' \
  "$processes" "$descriptors" "$ping_ms"
printf '%-16s %14s %14s %18s\n' "" "box shown" "name in it" "unanswered (max)"
printf '%-16s %11s ms %11s ms %15s ms\n' start-up "$startup_shown" "$startup_found" \
  "$startup_longest"
r=0
while read -r shown found longest; do
  r=$((r + 1))
  printf '%-16s %11s ms %11s ms %15s ms\n' "Alt+R ($r)" "$shown" "$found" "$longest"
done <"$work/rounds"
printf '%-16s %46s ms\n' "receiving" "over $span s: $watch_longest"
echo "start-up: from the exec, the box pinged from when it appeared; Alt+R: from the key as"
echo "the window got it, the main window pinged; receiving: the port free, opened by another"
echo "program 0.5 s after the key. target: longest unanswered <= 16 ms"
