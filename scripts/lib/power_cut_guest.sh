#!/bin/bash
# One boot of scripts/power_cut_test, inside the guest on the host's root
# (read-only; /tmp and /run are the guest's): checks what the cut before left
# on the virtio disk /dev/vda, then starts the next piece of work there and
# cuts the power in the middle of it (sysrq b: a reboot at once, without
# syncing, so the guest's page cache is lost as a machine loses its power),
# at a place inside the work that the seed picks.
# One line on the console per check: CUT N PHASE PASS|FAIL what was found;
# one per cut: FELL N PHASE inside|before|after how far the work had got.
# A check passes only when every part of it ran and found nothing wrong, and
# only a work that ran and was cut can pass: a boot whose work could not be
# started, or whose cut did not happen, leaves that on the disk (ref/cut.failed),
# and the next boot's check fails with it; a check that finds no record of
# the work's start (ref/cut.due) fails too.
#
#   power_cut_guest.sh ROOT N CHECKED NEXT SEED
#     CHECKED  the work the last boot cut (reception, scan, settings), or none
#     NEXT     the work to cut now, or none (the last boot only checks)
#     SEED     for the place of the cut
set -uo pipefail
root=$1 n=$2 checked=$3 next=$4 seed=$5
build=$root/build
refs=$root/build-guest/power-cut   # made by scripts/power_cut_test
work=/tmp/bt
disk=/tmp/disk
app=$disk/app     # the program's folder: the working folder is $app/tmp
config=$disk/config
mkdir -p "$work" "$disk" "$HOME"
say() { echo "$@" >/dev/console; }
# Where this boot has got, for the log (scripts/power_cut_test shows the
# last one of a boot that hung).
step() { echo "STEP $n $*" >/dev/console; }
step "boot: checks ${checked}, cuts ${next}"

. "$root/scripts/lib/guest_wait.sh"

# What the waits below wait for (shellcheck does not see wait_for call them).
# shellcheck disable=SC2317
dialog_shown() { [ "$(xdotool search --onlyvisible --pid "$program" 2>/dev/null | wc -l)" -ge 2 ]; }
# shellcheck disable=SC2317
stored() { ! cmp -s "$work/calibration/Vantorel.conf" "$refs/settings.old"; }
# shellcheck disable=SC2317
reception_waiting_or_ended() { grep -q '^waiting' "$work/reception.out" || ! kill -0 "$work_pid" 2>/dev/null; }

# --- what a cut may leave ---

# Every .mpf under its own name is one of the expected outputs, byte for
# byte.
check_mpf_files() { # MD5_LIST
  local f sum failed=0
  mpf_count=0
  for f in "$app"/tmp/*.mpf; do
    [ -e "$f" ] || continue
    sum=$(md5sum <"$f" | cut -d' ' -f1)
    grep -qx "$sum" "$1" || {
      echo "$(basename "$f") is none of the expected outputs ($(stat -c %s "$f") bytes)"
      failed=1
    }
    mpf_count=$((mpf_count + 1))
  done
  found+=" mpf=$mpf_count/$(wc -l <"$1")"
  return "$failed"
}

# A reception starts over the earlier transfer's receive file: it gives the
# name to a fresh file in one rename, and the earlier file is freed once the
# new name is on the disk. Cut before that rename reached the disk, the name
# holds the earlier file whole (receive=old). After it, the receive file is
# the new one, put on the disk only at the end of its transfer, before its
# scan. Cut before that, it holds what was sent up to some byte, and then at
# most zero bytes up to its size, within the file system block that holds
# the last byte of that data: ext4 moves the size on at once for a write
# inside a block that is already on the disk, and the data of that write
# follows only when the page is written back (the zeros are the block's bytes
# past the end of the data written back before). Anything else (other bytes,
# a mix of the earlier file and the new one, zeros reaching into a later
# block, more than was sent) is a fault, as is a receive file that is not
# whole once a scan of it has begun.
check_receive_file() { # SENT EARLIER RECEIVED
  local sent=$1 earlier=$2
  shift 2
  [ -e "$1" ] || {
    found+=" receive=none"
    [ "$mpf_count" -eq 0 ] || {
      echo "the receive file is gone, but its scan has begun"
      return 1
    }
    return 0
  }
  if cmp -s "$earlier" "$1"; then
    found+=" receive=old"
    [ "$mpf_count" -eq 0 ] || {
      echo "the earlier receive file is at its name, but the new one's scan has begun"
      return 1
    }
    return 0
  fi
  local size sent_size data block rest
  size=$(stat -c %s "$1")
  sent_size=$(stat -c %s "$sent")
  block=$(stat -f -c %S "$(dirname "$1")")
  found+=" receive=$size/$sent_size"
  data=$(same_bytes "$sent" "$1" "$size")
  if [ "$size" -gt "$sent_size" ]; then
    echo "the receive file is longer than what was sent, and not the earlier one"
    return 1
  fi
  if [ "$data" -lt "$size" ]; then
    rest=$(tail -c +$((data + 1)) "$1" | tr -d '\0' | wc -c)
    if [ "$rest" -ne 0 ]; then
      echo "the receive file is neither the earlier one ($(same_bytes "$earlier" "$1" "$size")" \
        "of its first bytes are that file's) nor what was sent up to byte $data of $size," \
        "then zeros: $rest of the $((size - data)) bytes after that byte are neither"
      return 1
    elif [ "$data" -eq 0 ] || [ $(((data - 1) / block)) -ne $(((size - 1) / block)) ]; then
      echo "the receive file is what was sent up to byte $data, then zero bytes up to its size" \
        "$size, past the end of the $block-byte block that data ends in"
      return 1
    fi
    found+=" zeros=$((size - data))"
  fi
  if [ "$mpf_count" -ne 0 ] && [ "$data" -ne "$sent_size" ]; then
    echo "the scan has begun on a receive file of only $data of $sent_size bytes sent"
    return 1
  fi
}

# The handheld on the 8250 line in loopback, taking its commands on fd 7, and
# the settings that name that line; says why when it does not start.
start_handheld() {
  export XDG_CONFIG_HOME=$work/config
  mkdir -p "$XDG_CONFIG_HOME"
  printf '[Quillmere]\nCOM1=/dev/ttyS0\n' >"$XDG_CONFIG_HOME/Vantorel.conf"
  rm -f "$work/hh.in"
  mkfifo "$work/hh.in"
  "$build/bt-guest-handheld" loop /dev/ttyS0 <"$work/hh.in" >"$work/hh.out" 2>&1 &
  handheld=$!
  exec 7>"$work/hh.in"
  wait_for 10 grep -q ready "$work/hh.out" || {
    echo "the handheld did not start: $(tr '\n' ' ' <"$work/hh.out")"
    return 1
  }
}

# No temporary of the replacement outlives the next start. A cut after the
# fresh file was made and before its rename reached the disk leaves it under
# its temporary name, where it can only be empty (nothing is written to it
# before the rename); the next reception's start removes it. That start is
# made here, on what the cut left, and stopped once it waits for the data:
# then the temporary is gone and the name holds an empty receive file.
check_next_start() { # RECEIVED
  local fresh failed=0
  fresh=$(dirname "$1")/.$(basename "$1").fresh
  if [ ! -e "$fresh" ] && [ ! -L "$fresh" ]; then
    found+=" fresh=none"
  elif [ -f "$fresh" ] && [ ! -L "$fresh" ] && [ ! -s "$fresh" ]; then
    found+=" fresh=empty"
  else
    echo "the cut left $(basename "$fresh") that is no empty file ($(stat -c '%F, %s bytes' "$fresh"))"
    failed=1
  fi
  step "the next reception's start"
  start_handheld || return 1
  echo "lines 1 1" >&7
  "$build/bt-guest-reception" "$app" 30000 >"$work/reception.out" 2>&1 &
  work_pid=$!
  if ! wait_for 20 reception_waiting_or_ended || ! grep -q '^waiting' "$work/reception.out"; then
    echo "the next reception did not start: $(tr '\n' ' ' <"$work/reception.out")"
    failed=1
  elif [ -e "$fresh" ] || [ -L "$fresh" ]; then
    echo "the next reception's start left $(basename "$fresh")"
    failed=1
  elif [ ! -f "$1" ] || [ -s "$1" ]; then
    echo "the next reception's start left no empty receive file at its name" \
      "($(stat -c '%F, %s bytes' "$1" 2>&1))"
    failed=1
  fi
  kill "$work_pid" "$handheld" 2>/dev/null
  wait "$work_pid" "$handheld" 2>/dev/null
  work_pid=
  exec 7>&-
  return "$failed"
}

# How many bytes at the start of RECEIVED (SIZE bytes) are those of SENT.
same_bytes() { # SENT RECEIVED SIZE
  local at
  # "differ: char N" in the C locale, "byte N" in others.
  at=$(cmp -n "$3" "$1" "$2" 2>/dev/null | sed -n 's/.* differ: [a-z]* \([0-9]*\),.*/\1/p')
  if [ -n "$at" ]; then echo $((at - 1)); else echo "$3"; fi
}

check_settings() {
  local file=$config/Vantorel.conf
  if cmp -s "$file" "$refs/settings.old"; then
    found+=" settings=old"
  elif cmp -s "$file" "$disk/ref/settings.new"; then
    found+=" settings=new"
  else
    echo "the settings file is neither the old nor the new one ($(stat -c %s "$file" 2>/dev/null) bytes)"
    return 1
  fi
}

# The next scan clears the temporary files of the writers that the cut
# stopped.
check_temporaries_cleared() {
  local left out status
  left=$(find "$app/tmp" -maxdepth 1 -name '*.part-*' | wc -l)
  found+=" temporaries=$left"
  step "the next scan"
  # A scan that does not end is a fault of its own, not a hung guest.
  out=$(timeout 120 "$build/brenvik-scan" "$refs/empty.txt" "$app/tmp" 2>&1 >/dev/null) || {
    status=$?
    [ "$status" -ne 124 ] || out="it did not end in 120 s"
    echo "the next scan failed (status $status): $out"
    return 1
  }
  left=$(find "$app/tmp" -maxdepth 1 -name '*.part-*' -printf '%f ')
  [ -z "$left" ] || {
    echo "the next scan left temporary files: $left"
    return 1
  }
}

# What the last boot left of its work's start: a cut that came in the middle
# of a work that ran, not one after a failed start, nor none.
check_cut_made() {
  if [ -e "$disk/ref/cut.failed" ]; then
    echo "the work of cut $n did not run: $(cat "$disk/ref/cut.failed")"
    return 1
  fi
  [ "$(cat "$disk/ref/cut.due" 2>/dev/null)" = "$n $checked" ] || {
    echo "the last boot left no record of starting the work of cut $n ($checked)"
    return 1
  }
}

# Every part runs, also after one failed; the status says whether any did.
check() {
  local fsck failed=0
  # The mount replays the journal, as the next boot of a machine does; then
  # the file system must be clean.
  step "mount"
  mount -t ext4 /dev/vda "$disk" || {
    echo "the disk does not mount"
    return 1
  }
  umount "$disk" || {
    echo "the disk does not unmount"
    return 1
  }
  step "fsck"
  fsck=$(e2fsck -fn /dev/vda 2>&1) || {
    echo "fsck: $(tail -n 3 <<<"$fsck" | tr '\n' ' ')"
    failed=1
  }
  mount -t ext4 /dev/vda "$disk" || {
    echo "the disk does not mount after fsck"
    return 1
  }
  step "the files"
  check_cut_made || return 1
  case $checked in
    reception)
      check_mpf_files "$refs/reception.md5" || failed=1
      check_receive_file "$refs/reception.txt" "$refs/earlier.txt" "$app/tmp/getdata.txt" || failed=1
      check_next_start "$app/tmp/getdata.txt" || failed=1
      ;;
    scan) check_mpf_files "$refs/large.md5" || failed=1 ;;
    settings) check_settings || failed=1 ;;
    *)
      echo "no check for $checked"
      return 1
      ;;
  esac
  check_temporaries_cleared || failed=1
  return "$failed"
}

if [ "$checked" != none ]; then
  found=
  check >"$work/why" 2>&1
  status=$?
  why=$(tr '\n' ' ' <"$work/why")
  if [ "$status" -eq 0 ] && [ -z "$why" ]; then
    say "CUT $n $checked PASS$found"
  else
    say "CUT $n $checked FAIL ${why:-the check failed with status $status and said nothing of why}$found"
  fi
else
  mount -t ext4 /dev/vda "$disk" || say "GUEST the fresh disk does not mount"
fi
# Without the disk there is nothing to cut: the next boot finds no record
# of this work, and its check fails.
mountpoint -q "$disk" || {
  say "GUEST the disk is not mounted: no work for cut $((n + 1))"
  exit 1
}
rm -f "$disk/ref/cut.due" "$disk/ref/cut.failed"
mkdir -p "$app/tmp" "$config" "$disk/ref"
[ "$next" != none ] || {
  umount "$disk"
  say "GUEST cuts done"
  exit 0
}

# --- the work to cut ---

# Each piece of work starts in an empty working folder (a reception then puts
# the earlier transfer's receive file there): what the check finds there is
# this work's.
rm -rf "${app:?}/tmp"
mkdir -p "$app/tmp"

# The work could not be made to run: no cut, and the next boot's check of
# this cut fails with WHY, rather than finding what a work cut at its start
# would leave (no receive file, no .mpf file, the old settings).
work_failed() { # WHY
  say "GUEST cut $((n + 1)) $next did not run: $*"
  echo "$*" >"$disk/ref/cut.failed"
  sync
  exit 1
}

# The clock (into now) and a pause, in milliseconds, both without starting
# a process: a fork costs tens of milliseconds here, more than the cut may be
# late.
mkfifo "$work/pause"
clock() { local t=${EPOCHREALTIME/./}; now=$((t / 1000)); }
pause() { # MS
  local seconds
  [ "$1" -gt 0 ] || return 0
  printf -v seconds '%d.%03d' $(($1 / 1000)) $(($1 % 1000))
  read -r -t "$seconds" <>"$work/pause" || true
}

# How the work stands when the power goes: its processes are stopped first,
# as the power stops them, so that what they have written is all the cut can
# find, and how far they had got is judged while they stand still and told
# on the console (one line: FELL N PHASE inside|before|after WHAT) before the
# power goes; the kernel may still write back in that pause, as it may at
# any moment before a cut. A work process (work_pid) that has ended by then
# must have ended well: one that failed at once was never cut in its middle.
work_pid=
program=
stop_work() { # sets running
  local state=Z status
  running=1
  if [ -n "$work_pid" ] && kill -STOP "$work_pid" 2>/dev/null; then
    # An exited child not yet waited for takes the signal too.
    { read -r state </proc/"$work_pid"/stat; } 2>/dev/null
    state=${state##*) }
    state=${state%% *}
  fi
  if [ -n "$work_pid" ] && [ "$state" = Z ]; then
    running=0
    wait "$work_pid"
    status=$?
    [ "$status" -eq 0 ] || work_failed "the $next ended with status $status before the cut"
  fi
  [ -z "$program" ] || kill -STOP "$program" 2>/dev/null
}
go_on() {
  [ -z "$work_pid" ] || kill -CONT "$work_pid" 2>/dev/null
  [ -z "$program" ] || kill -CONT "$program" 2>/dev/null
}

# The seed's picks, in thousandths of the way: the same seed puts its cut at
# the same place in the work however fast the work runs in this boot.
RANDOM=$seed
pick() { picked=$(((RANDOM * 32768 + RANDOM) % 1000)); }

# Cuts the work of this boot inside it. Each try starts the work afresh
# (begin_PHASE), waits for the moment (aim_PHASE TRY, which says in aimed
# where it aimed) and stops the work there. A work that has not begun yet
# goes on a little and is looked at again; one that was over already (the
# guest ran slowly, or the pause came late) is let finish, its files go
# (redo_PHASE), and the next try aims at half the way of the one before,
# the last one at the work's first file: a cut lands inside the work by how
# it is aimed, not by the luck of the timing. What the cut finds is only
# what that last try wrote.
cut_inside() {
  local try=1 where waited
  while :; do
    step "try $try"
    "begin_$next"
    "aim_$next" "$try"
    stop_work
    where=$("fell_$next" "$running")
    waited=0
    while [ "${where%% *}" = before ] && [ "$running" -eq 1 ] && [ "$waited" -lt 10000 ]; do
      go_on
      pause 10
      waited=$((waited + 10))
      stop_work
      where=$("fell_$next" "$running")
    done
    if [ "${where%% *}" != after ] || [ "$try" -ge 4 ]; then break; fi
    say "GUEST cut $((n + 1)) $next missed the work ($where $aimed try=$try): again"
    go_on
    "redo_$next"
    try=$((try + 1))
  done
  say "FELL $((n + 1)) $next $where $aimed try=$try"
  sleep 0.3
  echo b >/proc/sysrq-trigger
}

# At START_MS + MS, as the clock goes: tells in aimed when, and how late the
# pause came back.
# shellcheck disable=SC2317
aim_at() { # START_MS MS
  clock
  pause $(($1 + $2 - now))
  clock
  aimed="at=${2}ms late=$((now - $1 - $2))ms"
}

# Where a cut fell, from what the stopped work had written: inside, before or
# after the work, and how far it had got (cut_inside calls them by name).
# shellcheck disable=SC2317
fell_reception() { # RUNNING
  local size
  # The earlier receive file at the name: the reception has not given it to
  # its fresh file yet. A file emptied in place keeps the earlier inode, so
  # the content says which one it is too.
  if [ "$(stat -c %i "$app/tmp/getdata.txt" 2>/dev/null)" = "$earlier_inode" ] &&
    cmp -s "$refs/earlier.txt" "$app/tmp/getdata.txt"; then
    echo "before received=old"
    return
  fi
  size=$(stat -c %s "$app/tmp/getdata.txt" 2>/dev/null || echo 0)
  if [ "$size" -eq 0 ]; then
    echo -n before
  elif [ "$size" -lt "$sent_size" ]; then
    echo -n inside
  else
    echo -n after
  fi
  echo -n " received=$size/$sent_size"
  # A receive file that is no prefix before the cut was spoilt by the line
  # or the reception, not by the cut.
  [ "$size" -eq 0 ] || cmp -s -n "$size" "$sent" "$app/tmp/getdata.txt" ||
    echo -n " (no prefix already: what was sent only up to byte" \
      "$(same_bytes "$sent" "$app/tmp/getdata.txt" "$size"))"
  echo
}
# shellcheck disable=SC2317
fell_scan() { # RUNNING
  local named written
  named=$(find "$app/tmp" -maxdepth 1 -name '*.mpf' | wc -l)
  written=$(find "$app/tmp" -maxdepth 1 -name '.*.part-*' | wc -l)
  if [ "$1" -eq 0 ] || [ "$named" -ge "$scan_due" ]; then
    echo -n after
  elif [ $((named + written)) -eq 0 ]; then
    echo -n before
  else
    echo -n inside
  fi
  echo " named=$named/$scan_due"
}
# shellcheck disable=SC2317
fell_settings() { # RUNNING
  if cmp -s "$config/Vantorel.conf" "$refs/settings.old"; then
    echo "- stored=old"
  else
    echo "- stored=new"
  fi
}

# Only what this boot writes is in the page cache when it is cut.
settle() { sync; }

# The real window with the settings dialog open on the old settings in
# CONFIG_DIR, 速度以外を標準設定に戻す (Alt+R) pressed: Enter then stores the
# new ones.
open_dialog() { # CONFIG_DIR
  export XDG_CONFIG_HOME=$1 XDG_DATA_HOME=$work/data
  mkdir -p "$1"
  cp "$refs/settings.old" "$1/Vantorel.conf"
  settle
  if [ -z "${DISPLAY:-}" ]; then
    Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    export DISPLAY=:7
    wait_for 20 xdotool getmouselocation >/dev/null 2>&1 || work_failed "no X server"
  fi
  QT_QPA_PLATFORM=xcb "$build/brenvik-tolvane" >"$work/window.log" 2>&1 &
  program=$!
  local window
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid $program 2>/dev/null | head -n 1)
  [ -n "$window" ] || work_failed "no window: $(tr '\n' ' ' <"$work/window.log")"
  sleep 1
  xdotool windowfocus --sync "$window" key alt+e c || work_failed "xdotool could not open the dialog"
  wait_for 30 dialog_shown ||
    work_failed "the settings dialog did not open: $(tr '\n' ' ' <"$work/window.log")"
  sleep 0.5
  xdotool key alt+r || work_failed "xdotool could not press Alt+R"
  sleep 0.2
}

# The new settings, as one OK without a cut stores them, and how long the
# OK takes here to store them: the settings' cuts fall within twice that.
if [ ! -s "$disk/ref/settings.new" ] && [ "$next" != none ]; then
  open_dialog "$work/calibration"
  clock
  pressed=$now
  xdotool key Return
  # Without new settings that differ from the old, the settings' check
  # could not tell an OK that was cut from one that never came.
  wait_for 30 stored || work_failed "the dialog stored nothing when no cut came"
  clock
  echo $((now - pressed)) >"$disk/ref/settings.ms"
  sleep 0.5
  kill $program
  wait $program 2>/dev/null
  program=
  cp "$work/calibration/Vantorel.conf" "$disk/ref/settings.new"
  sync
fi

# What the next boot's check looks for first: this work was started (the
# syncs of settle() put it on the disk before the work begins).
echo "$((n + 1)) $next" >"$disk/ref/cut.due"

# Each cut falls within the span in which an uncut run of its work did that
# work here: the same programs on the same disk, so that the cut lands in the
# middle of what it is meant to cut. The uncut run's files go before the
# work starts.
calibration=$disk/calibration
forget_calibration() {
  rm -rf "$calibration"
  settle
}

# One reception into APP_DIR: the port open and waiting for the data
# (work_pid); then the handheld sends the data at the line's speed and ends
# its transfer by the lines.
start_reception() { # APP_DIR
  echo "lines 1 1" >&7
  settle
  "$build/bt-guest-reception" "$1" 30000 >"$work/reception.out" 2>&1 &
  work_pid=$!
  wait_for 20 reception_waiting_or_ended
  grep -q '^waiting' "$work/reception.out" ||
    work_failed "the reception did not start: $(tr '\n' ' ' <"$work/reception.out")"
}
send_data() {
  echo "send $sent" >&7
  echo "lines 0 1" >&7
}

# The span of the transfer uncut, from the send to its first byte in the
# receive file and to its last, as "FIRST LAST" in milliseconds. At the
# line's own speed it hardly changes from boot to boot: it is measured once
# a run, on the first reception's boot.
measure_transfer() {
  local first='' last='' alive size
  mkdir -p "$calibration/tmp"
  start_reception "$calibration"
  clock
  start=$now
  send_data
  while [ -z "$last" ]; do
    alive=0
    ! kill -0 "$work_pid" 2>/dev/null || alive=1
    clock
    if [ -z "$first" ] && [ -s "$calibration/tmp/getdata.txt" ]; then first=$((now - start)); fi
    if [ -n "$first" ]; then
      size=$(stat -c %s "$calibration/tmp/getdata.txt")
      [ "$size" -lt "$sent_size" ] || last=$((now - start))
    fi
    [ -n "$last" ] || [ "$alive" -eq 1 ] ||
      work_failed "the uncut reception ended with ${size:-0} of $sent_size bytes: $(tr '\n' ' ' <"$work/reception.out")"
    [ $((now - start)) -lt 60000 ] ||
      work_failed "the uncut transfer had ${size:-0} of $sent_size bytes after 60 s"
    pause 5
  done
  wait "$work_pid" ||
    work_failed "the uncut reception failed: $(tr '\n' ' ' <"$work/reception.out")"
  cmp -s "$sent" "$calibration/tmp/getdata.txt" ||
    work_failed "the uncut reception's receive file differs from what was sent"
  forget_calibration
  echo "$first $last" >"$disk/ref/transfer.ms"
  sync
}

# The large receive file put on the disk in FOLDER, and brenvik-scan started
# on it: sets start and work_pid.
start_scan() { # FOLDER
  cp "$refs/large.txt" "$1/getdata.txt"
  settle
  clock
  start=$now
  "$build/brenvik-scan" "$1/getdata.txt" >/dev/null 2>"$work/scan.err" &
  work_pid=$!
}

# The span of the scan uncut, from its start to its first file written (a
# temporary or a name) and to its last name given: after that the scan only
# ends, and a cut there finds all it would. Short, and the other guests'
# load moves it: measured on each scan's boot.
measure_scan() { # sets first and last
  local written named
  first='' last=''
  mkdir -p "$calibration"
  start_scan "$calibration"
  shopt -s nullglob
  while kill -0 "$work_pid" 2>/dev/null && [ -z "$last" ]; do
    written=("$calibration"/.*.part-* "$calibration"/*.mpf)
    clock
    if [ -z "$first" ] && [ "${#written[@]}" -gt 0 ]; then first=$((now - start)); fi
    written=("$calibration"/*.mpf)
    if [ "${#written[@]}" -ge "$scan_due" ]; then last=$((now - start)); fi
    pause 2
  done
  shopt -u nullglob
  clock
  [ -n "$last" ] || last=$((now - start))
  wait "$work_pid" || work_failed "the uncut scan failed: $(tr '\n' ' ' <"$work/scan.err")"
  named=$(find "$calibration" -maxdepth 1 -name '*.mpf' | wc -l)
  [ "$named" -eq "$scan_due" ] || work_failed "the uncut scan named $named of $scan_due files"
  [ -n "$first" ] || work_failed "the uncut scan was over before a file of it was seen"
  forget_calibration
}

# Each work: begin_PHASE starts it afresh in the empty working folder,
# aim_PHASE TRY waits for the moment of the cut, redo_PHASE lets a missed
# try finish and clears its files (cut_inside calls them by name).

# The handheld paces its bytes from the moment it reads the send, so the last
# of them cannot go out before PACED ms after it: a slow guest only makes the
# transfer longer. The cut is aimed inside the span from the uncut run's
# first byte to the earlier of its last byte and that bound.
# shellcheck disable=SC2317
begin_reception() {
  cp "$refs/earlier.txt" "$app/tmp/getdata.txt"
  earlier_inode=$(stat -c %i "$app/tmp/getdata.txt")
  start_reception "$app"
  clock
  start=$now
  send_data
}
# shellcheck disable=SC2317
aim_reception() { # TRY
  aim_at "$start" $((first + (reception_pick * (to - first) / 1000 >> ($1 - 1))))
}
# shellcheck disable=SC2317
redo_reception() {
  wait "$work_pid" ||
    work_failed "the reception of a missed try failed: $(tr '\n' ' ' <"$work/reception.out")"
  rm -rf "${app:?}/tmp"
  mkdir -p "$app/tmp"
  settle
}

# The scan is short and its speed here moves with the host's load, so its
# cut is aimed by how far it has got rather than by the clock: once it has
# given its K-th name (K of 0: written its first file), D ms later, D within
# the uncut run's mean time a name. The last try cuts at its first file.
# shellcheck disable=SC2317
begin_scan() { start_scan "$app/tmp"; }
# shellcheck disable=SC2317
aim_scan() { # TRY
  local k=$((scan_k * scan_due / 1000 >> ($1 - 1))) d=$((scan_d * gap / 1000 >> ($1 - 1)))
  local named written seen waited=0
  [ "$1" -lt 4 ] || k=0 d=0
  shopt -s nullglob
  while kill -0 "$work_pid" 2>/dev/null && [ "$waited" -lt 60000 ]; do
    named=("$app"/tmp/*.mpf)
    written=("$app"/tmp/.*.part-* "$app"/tmp/*.mpf)
    if [ "$k" -gt 0 ]; then
      [ "${#named[@]}" -lt "$k" ] || break
    else
      [ "${#written[@]}" -eq 0 ] || break
    fi
    pause 1
    waited=$((waited + 1))
  done
  shopt -u nullglob
  clock
  seen=$now
  pause "$d"
  clock
  aimed="aimed=name$k+${d}ms late=$((now - seen - d))ms"
}
# shellcheck disable=SC2317
redo_scan() {
  wait "$work_pid" || work_failed "the scan of a missed try failed: $(tr '\n' ' ' <"$work/scan.err")"
  rm -rf "${app:?}/tmp"
  mkdir -p "$app/tmp"
  settle
}

# The OK stores the settings in one short step: its cut falls within twice
# the time an uncut OK took here.
# shellcheck disable=SC2317
begin_settings() {
  open_dialog "$config"
  clock
  start=$now
  xdotool key Return
}
# shellcheck disable=SC2317
aim_settings() { # TRY
  aim_at "$start" $((settings_pick * settings_span / 1000))
}

case $next in
  reception)
    # About 100 KB of records over the 8250 line (in loopback) at 115200
    # baud, as a handheld sends them, into the working folder on the disk,
    # and its scan at the end.
    sent=$refs/reception.txt
    sent_size=$(stat -c %s "$sent")
    start_handheld >"$work/why" || work_failed "$(cat "$work/why")"
    echo "pace 115200" >&7
    [ -s "$disk/ref/transfer.ms" ] || measure_transfer
    read -r first last <"$disk/ref/transfer.ms"
    say "GUEST cut $((n + 1)) the uncut transfer: first byte after ${first}ms, all $sent_size after ${last}ms"
    # Ten bits a byte; the handheld sends in pieces of 64 bytes.
    paced=$(((sent_size - 1) / 64 * 64 * 10 * 1000 / 115200))
    to=$last
    [ "$paced" -ge "$to" ] || to=$paced
    pick
    reception_pick=$picked
    say "GUEST cut $((n + 1)) reception seed=$seed aims at $reception_pick/1000 of ${first}-${to}ms"
    ;;
  scan)
    # A large receive file, already on the disk, and brenvik-scan on it.
    scan_due=$(wc -l <"$refs/large.md5")
    measure_scan
    say "GUEST cut $((n + 1)) the uncut scan: first file after ${first}ms, its last name after ${last}ms"
    gap=$(((last - first) / scan_due))
    [ "$gap" -gt 0 ] || gap=1
    pick
    scan_k=$picked
    pick
    scan_d=$picked
    say "GUEST cut $((n + 1)) scan seed=$seed aims after name $((scan_k * scan_due / 1000))" \
      "of $scan_due, $((scan_d * gap / 1000)) of ${gap}ms later"
    ;;
  settings)
    settings_span=$((2 * $(cat "$disk/ref/settings.ms" 2>/dev/null || echo 1000) + 100))
    pick
    settings_pick=$picked
    say "GUEST cut $((n + 1)) settings seed=$seed aims at $settings_pick/1000 of 0-${settings_span}ms"
    ;;
  *) work_failed "no work called $next" ;;
esac
cut_inside
sleep 30
work_failed "the power cut did not happen"
