# Sourced by scripts/test when it runs as root: runs commands as an ordinary
# user, bt-tester, so that what root passes through binds as it does for the
# users of the program: a terminal's exclusive mode (TIOCEXCL), a device's
# permissions, the lock folder's, other users' processes in /proc. From the
# work tree's root.
#
#   tester_start     makes the user once (a system user without a password or
#                    a login shell, in no group but its own), and a scratch
#                    folder of its own with a copy of what the commands use
#   tester_run CMD   runs CMD as that user in its copy of the work tree,
#                    with a clean environment and a home of its own
#   tester_stop      removes the scratch folder
#
# The user gets a copy, not the work tree: a clone under /root is closed to
# it, and the tests write beside the build (ctest's Testing/). Nothing outside
# the copy is opened up to it.

tester=bt-tester

tester_start() {
  if ! id -u "$tester" >/dev/null 2>&1; then
    # Another run may make it at the same moment.
    useradd --system --user-group --create-home --home-dir "/var/lib/$tester" \
      --shell /usr/sbin/nologin --comment "Brenvik Tolvane tests as an ordinary user" "$tester" ||
      id -u "$tester" >/dev/null
  fi
  local home
  home=$(getent passwd "$tester" | cut -d: -f6)
  TESTER_DIR=$(setpriv --reuid="$tester" --regid="$tester" --init-groups \
    mktemp -d "$home/run.XXXXXX")
  # A home, a runtime folder and a temporary folder of its own, so no run
  # finds settings or files another left.
  mkdir "$TESTER_DIR/home" "$TESTER_DIR/run" "$TESTER_DIR/tmp" "$TESTER_DIR/tree"
  chmod 700 "$TESTER_DIR/run"
  # The build, and of the sources what the commands run: the scripts and the
  # sample. ctest's files name the build by its path, which the copy's
  # replaces.
  cp -a build scripts "$TESTER_DIR/tree/"
  mkdir -p "$TESTER_DIR/tree/docs"
  cp -a docs/sample "$TESTER_DIR/tree/docs/"
  local from to
  from=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' build/CMakeCache.txt)
  to=$TESTER_DIR/tree/build
  find "$to" \( -name CTestTestfile.cmake -o -name '*_include.cmake' -o -name '*_tests.cmake' \) \
    -exec env FROM="$from" TO="$to" perl -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g' {} +
  rm -rf "$to/Testing"
  chown -R "$tester:$tester" "$TESTER_DIR"
}

tester_run() {
  (
    cd "$TESTER_DIR/tree"
    setpriv --reuid="$tester" --regid="$tester" --init-groups \
      env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$TESTER_DIR/home" USER="$tester" \
      LOGNAME="$tester" XDG_RUNTIME_DIR="$TESTER_DIR/run" TMPDIR="$TESTER_DIR/tmp" \
      LANG="${LANG:-C.UTF-8}" ${QT_QPA_PLATFORM:+QT_QPA_PLATFORM="$QT_QPA_PLATFORM"} "$@"
  )
}

tester_stop() {
  [ -n "${TESTER_DIR:-}" ] && rm -rf "$TESTER_DIR"
  TESTER_DIR=
}
