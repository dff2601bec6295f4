# Sourced first by the benchmarks of the real window, from the source root
# and with the benchmark's own arguments: runs the benchmark again on a
# virtual X server unless it runs there already, and names what each of them
# drives: the window ($program; BT_PROGRAM names another build) and the
# window manager's ping ($pinger). `needs TOOL...` stops the benchmark unless
# those two and each TOOL are built.
if [ "${1:-}" != --on-display ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" --on-display "$@"
fi
shift
export LC_ALL=C QT_QPA_PLATFORM=xcb
program=$(realpath -m "${BT_PROGRAM:-build/brenvik-tolvane}")
pinger=$(realpath -m build/bt-wm-ping)
needs() {
  local tool
  for tool in "$program" "$pinger" "$@"; do
    [ -x "$tool" ] || { echo "build first (scripts/build --test): $tool not found" >&2; exit 1; }
  done
}
