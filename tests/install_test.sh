#!/usr/bin/env bash
# `cmake --install` into a prefix that is not on PATH: the menu entry starts
# the installed program by its absolute path, the manual pages are there in
# both languages, and scripts/uninstall takes it all away again.
#   install_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
# The component of everything installed writes a list of its own, so the
# build folder's install_manifest.txt (the user's own install) stays as it is.
manifest=$build/install_manifest_Unspecified.txt
trap 'rm -rf "$tmp"; rm -f "$manifest"' EXIT
prefix="$tmp/a prefix"
failures=0
checked=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" --component Unspecified >"$tmp/log" ||
  { cat "$tmp/log"; exit 1; }
entry=$prefix/share/applications/brenvik-tolvane.desktop
exec_line=$(grep '^Exec=' "$entry")
checked=$((checked + 1))
[ "$exec_line" = "Exec=\"$prefix/bin/brenvik-tolvane\"" ] || fail "$entry: $exec_line"
# The command the menu runs, read as the desktop entry's rules read it,
# starts the program with a PATH that lacks the prefix.
mapfile -t command < <(python3 -c '
import shlex, sys
value = sys.argv[1][len("Exec="):].replace("\\\\", "\\")
print("\n".join(shlex.split(value)))' "$exec_line")
checked=$((checked + 1))
[ -x "${command[0]}" ] || fail "the Exec program ${command[0]} is not there"
version=$(env PATH=/usr/bin:/bin "${command[@]}" --version 2>&1)
checked=$((checked + 1))
[[ $version == "brenvik-tolvane "* ]] || fail "the Exec command gave: $version"
if command -v desktop-file-validate >/dev/null; then
  checked=$((checked + 1))
  desktop-file-validate "$entry" || fail "$entry is not valid"
fi
for page in man1/brenvik-tolvane.1.gz man1/brenvik-scan.1.gz ja/man1/brenvik-tolvane.1.gz \
  ja/man1/brenvik-scan.1.gz; do
  checked=$((checked + 1))
  [ -s "$prefix/share/man/$page" ] || fail "no manual page $page"
done
checked=$((checked + 1))
zcat "$prefix/share/man/ja/man1/brenvik-tolvane.1.gz" | grep -q '^\.SH オプション$' ||
  fail "the Japanese manual page has no オプション section"

scripts/uninstall "$manifest" >"$tmp/log" 2>&1 || fail "scripts/uninstall: $(cat "$tmp/log")"
left=$(find "$prefix" -not -type d)
checked=$((checked + 1))
[ -z "$left" ] || fail "left after scripts/uninstall: $left"
checked=$((checked + 1))
[ ! -e "$prefix/share/doc/brenvik-tolvane" ] || fail "the program's doc folder is still there"
checked=$((checked + 1))
[ -d "$prefix/bin" ] || fail "scripts/uninstall removed the shared folder bin"

echo "$((checked - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
