#!/usr/bin/env bash
# The committed icons are exactly what the mark's generator draws, and the
# largest is the mark itself: draws them afresh into a temporary folder and
# compares byte for byte, the folder's file list included.
# Usage: icons_match_generator.sh PYTHON SOURCE_DIR
set -euo pipefail
python="$1"
root="$2"
drawn="$(mktemp -d)"
trap 'rm -rf "$drawn"' EXIT

"$python" "$root/scripts/generate_engine_logo.py" --icons "$drawn" >/dev/null
status=0
diff -r "$drawn" "$root/icons" || status=1
cmp "$root/icons/512x512.png" "$root/ui/assets/vantrel-engine-logo.png" || status=1
if [ "$status" -ne 0 ]; then
    echo "icons/ differs from what scripts/generate_engine_logo.py draws; run it and commit its output" >&2
fi
exit "$status"
