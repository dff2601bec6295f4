# Sourced by scripts that start the program as a user would meet it on a new
# machine: an empty home in a scratch folder (default settings, a working
# folder that goes afterwards) and COM1 on a pseudo-terminal, so the start-up
# port check finds a port as it would with the handheld's cable plugged in.
#
#   clean_user_start   sets HOME and the XDG folders, prints nothing
#   clean_user_stop    ends the pseudo-terminal and removes the scratch folder

clean_user_start() {
  CLEAN_USER_DIR=$(mktemp -d)
  export HOME=$CLEAN_USER_DIR/home
  export XDG_CONFIG_HOME=$HOME/.config
  export XDG_DATA_HOME=$HOME/.local/share
  export XDG_RUNTIME_DIR=$CLEAN_USER_DIR/run
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"

  # `script` holds a pseudo-terminal open while its command runs; the command
  # prints the slave's name.
  coproc CLEAN_USER_PTY { exec script -qfec 'tty; exec sleep 3600' /dev/null 2>/dev/null; }
  CLEAN_USER_PTY_HOLDER=$CLEAN_USER_PTY_PID
  local slave
  IFS= read -r -t 10 slave <&"${CLEAN_USER_PTY[0]}"
  slave=${slave%$'\r'}
  printf '[Quillmere]\nCOM1=%s\n' "$slave" >"$XDG_CONFIG_HOME/Vantorel.conf"
}

clean_user_stop() {
  if [ -n "${CLEAN_USER_PTY_HOLDER:-}" ]; then
    kill "$CLEAN_USER_PTY_HOLDER" 2>/dev/null || true
    wait "$CLEAN_USER_PTY_HOLDER" 2>/dev/null || true
    CLEAN_USER_PTY_HOLDER=
  fi
  if [ -n "${CLEAN_USER_DIR:-}" ]; then
    rm -rf "$CLEAN_USER_DIR"
    CLEAN_USER_DIR=
  fi
}
