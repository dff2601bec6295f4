#!/bin/bash
# What the guest runs for scripts/guest_test (scripts/lib/guest_init starts
# a script of bash): the cases of scripts/lib/guest_cases.py, with the same
# arguments (the work tree, or --list, --list-named).
exec /usr/bin/python3 "$(dirname "$0")/guest_cases.py" "$@"
