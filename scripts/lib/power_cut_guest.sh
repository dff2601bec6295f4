#!/bin/bash
# One boot of scripts/power_cut_test, inside the guest on the host's root
# (read-only; /tmp and /run are the guest's): checks what the cut before left
# on the virtio disk /dev/vda, then starts the next piece of work there and
# cuts the power in the middle of it (sysrq b: a reboot at once, without
# syncing, so the guest's page cache is lost as a machine loses its power).
# One line on the console per check: CUT N PHASE PASS|FAIL what was found.
# A check passes only when every part of it ran and found nothing wrong, and
# only a work that ran and was cut can pass: a boot whose work could not be
# started, or whose cut did not happen, leaves that on the disk (ref/cut.failed),
# and the next boot's check fails with it; a check that finds no record of
# the work's start (ref/cut.due) fails too.
#
#   power_cut_guest.sh ROOT N CHECKED NEXT SEED
#     CHECKED  the work the last boot cut (reception, scan, settings), or none
#     NEXT     the work to cut now, or none (the last boot only checks)
#     SEED     for the moment of the cut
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
# byte; a file of the receive file's name is an exact prefix of what was sent.
check_mpf_files() { # MD5_LIST
  local f sum count=0 failed=0
  for f in "$app"/tmp/*.mpf; do
    [ -e "$f" ] || continue
    sum=$(md5sum <"$f" | cut -d' ' -f1)
    grep -qx "$sum" "$1" || {
      echo "$(basename "$f") is none of the expected outputs ($(stat -c %s "$f") bytes)"
      failed=1
    }
    count=$((count + 1))
  done
  found+=" mpf=$count/$(wc -l <"$1")"
  return "$failed"
}

check_prefix() { # SENT RECEIVED
  [ -e "$2" ] || {
    found+=" receive=none"
    return
  }
  local size
  size=$(stat -c %s "$2")
  found+=" receive=$size/$(stat -c %s "$1")"
  if ! cmp -s -n "$size" "$1" "$2" || [ "$size" -gt "$(stat -c %s "$1")" ]; then
    echo "the receive file is no prefix of what was sent"
    return 1
  fi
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
  local left out
  left=$(find "$app/tmp" -maxdepth 1 -name '*.part-*' | wc -l)
  found+=" temporaries=$left"
  out=$("$build/brenvik-scan" "$refs/empty.txt" "$app/tmp" 2>&1 >/dev/null) || {
    echo "the next scan failed: $out"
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
  mount -t ext4 /dev/vda "$disk" || {
    echo "the disk does not mount"
    return 1
  }
  umount "$disk" || {
    echo "the disk does not unmount"
    return 1
  }
  fsck=$(e2fsck -fn /dev/vda 2>&1) || {
    echo "fsck: $(tail -n 3 <<<"$fsck" | tr '\n' ' ')"
    failed=1
  }
  mount -t ext4 /dev/vda "$disk" || {
    echo "the disk does not mount after fsck"
    return 1
  }
  check_cut_made || return 1
  case $checked in
    reception)
      check_prefix "$root/docs/sample/getdata.txt" "$app/tmp/getdata.txt" || failed=1
      check_mpf_files "$refs/sample.md5" || failed=1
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

# Each piece of work starts in an empty working folder: what the check finds
# there is this work's.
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

# The moment of the cut: SEED picks it within LIMIT_MS of the start. A work
# process (work_pid) that has ended by then must have ended well: one that
# failed at once was never cut in its middle.
work_pid=
cut_after() { # LIMIT_MS
  RANDOM=$seed
  local ms=$(((RANDOM * 32768 + RANDOM) % $1)) status
  say "GUEST cut $((n + 1)) $next seed=$seed after=${ms}ms"
  sleep "$(printf '%d.%03d' $((ms / 1000)) $((ms % 1000)))"
  if [ -n "$work_pid" ] && ! kill -0 "$work_pid" 2>/dev/null; then
    wait "$work_pid"
    status=$?
    [ "$status" -eq 0 ] || work_failed "the $next ended with status $status before the cut"
  fi
  echo b >/proc/sysrq-trigger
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
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
if [ ! -s "$disk/ref/settings.new" ] && [ "$next" != none ]; then
  open_dialog "$work/calibration"
  pressed=$(now_ms)
  xdotool key Return
  # Without new settings that differ from the old, the settings' check
  # could not tell an OK that was cut from one that never came.
  wait_for 30 stored || work_failed "the dialog stored nothing when no cut came"
  echo $(($(now_ms) - pressed)) >"$disk/ref/settings.ms"
  sleep 0.5
  kill $program
  wait $program 2>/dev/null
  cp "$work/calibration/Vantorel.conf" "$disk/ref/settings.new"
  sync
fi

# What the next boot's check looks for first: this work was started (the
# syncs of settle() put it on the disk before the work begins).
echo "$((n + 1)) $next" >"$disk/ref/cut.due"

case $next in
  reception)
    # The README's sample over the 8250 line (in loopback), into the
    # working folder on the disk, and its scan at the end.
    export XDG_CONFIG_HOME=$work/config
    mkdir -p "$XDG_CONFIG_HOME"
    printf '[Quillmere]\nCOM1=/dev/ttyS0\n' >"$XDG_CONFIG_HOME/Vantorel.conf"
    mkfifo "$work/hh.in"
    "$build/bt-guest-handheld" loop /dev/ttyS0 <"$work/hh.in" >"$work/hh.out" 2>&1 &
    exec 7>"$work/hh.in"
    wait_for 10 grep -q ready "$work/hh.out" ||
      work_failed "the handheld did not start: $(tr '\n' ' ' <"$work/hh.out")"
    echo "lines 1 1" >&7
    settle
    "$build/bt-guest-reception" "$app" 30000 >"$work/reception.out" 2>&1 &
    work_pid=$!
    wait_for 20 reception_waiting_or_ended
    grep -q '^waiting' "$work/reception.out" ||
      work_failed "the reception did not start: $(tr '\n' ' ' <"$work/reception.out")"
    echo "send $root/docs/sample/getdata.txt" >&7
    echo "lines 0 1" >&7
    # The transfer, its end and the scan take a few hundred milliseconds
    # here.
    cut_after 300
    ;;
  scan)
    # A large receive file, already on the disk, and brenvik-scan on it.
    cp "$refs/large.txt" "$app/tmp/getdata.txt"
    settle
    "$build/brenvik-scan" "$app/tmp/getdata.txt" >/dev/null 2>"$work/scan.err" &
    work_pid=$!
    # Under a second here.
    cut_after 900
    ;;
  settings)
    open_dialog "$config"
    xdotool key Return
    cut_after $((2 * $(cat "$disk/ref/settings.ms" 2>/dev/null || echo 1000) + 100))
    ;;
  *) work_failed "no work called $next" ;;
esac
sleep 30
work_failed "the power cut did not happen"
