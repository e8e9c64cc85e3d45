#!/usr/bin/env bash
# Fails when a C++ file under src, tests or bench differs from what the
# repository's .clang-format makes of it, and names each such file. Debian 12's
# clang-format (14) is the reference: another version formats some constructs
# differently. With --fix, formats those files in place instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

format="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$format" ]; then
    echo "check_format: clang-format is not installed (Debian: apt-get install clang-format)" >&2
    exit 2
fi

files=()
while IFS= read -r -d '' file; do
    files+=("$file")
done < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)

if [ "${1:-}" = "--fix" ]; then
    "$format" -i -- "${files[@]}"
    exit 0
fi

unformatted="$("$format" --dry-run -- "${files[@]}" 2>&1 | sed -nE 's/^([^:]+):[0-9]+:[0-9]+: warning: .*/\1/p' | sort -u)"
if [ -n "$unformatted" ]; then
    echo "check_format: these files differ from .clang-format (scripts/check_format.sh --fix formats them):"
    echo "$unformatted"
    exit 1
fi
echo "check_format: ${#files[@]} files formatted"
