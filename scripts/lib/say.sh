# say ENGLISH JAPANESE: one line for the user on stderr, in Japanese when the
# locale asks for it (the first of LC_ALL, LC_MESSAGES and LANG that is set
# and not empty begins with "ja", as the programs' --help decides), else in
# English.
japanese_messages() {
  local value
  for value in "${LC_ALL:-}" "${LC_MESSAGES:-}" "${LANG:-}"; do
    [ -n "$value" ] || continue
    [[ $value == ja* ]]
    return
  done
  return 1
}
say() {
  if japanese_messages; then
    printf '%s\n' "$2" >&2
  else
    printf '%s\n' "$1" >&2
  fi
}
