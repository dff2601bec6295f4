# Sourced by the guest's scripts (guest_cases.sh, power_cut_guest.sh), by
# scripts/lib/sample_pty_trial.sh and by bench/reception_end_bench.sh.

# Runs COMMAND every 20 ms until it succeeds; fails after SECONDS.
wait_for() { # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt "$end" ] || return 1
    sleep 0.02
  done
}
