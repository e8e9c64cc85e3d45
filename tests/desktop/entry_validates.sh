#!/usr/bin/env bash
# The desktop entry passes desktop-file-validate without a single message:
# warnings and hints too are failures, since desktops differ in what they forgive.
# Usage: entry_validates.sh DESKTOP_FILE_VALIDATE ENTRY
set -uo pipefail
messages="$("$1" "$2" 2>&1)"
status=$?
if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
    printf '%s\n' "$messages" >&2
    echo "desktop-file-validate refused $2 (status $status)" >&2
    exit 1
fi
