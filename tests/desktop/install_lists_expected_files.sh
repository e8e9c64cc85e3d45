#!/usr/bin/env bash
# `cmake --install` into a temporary prefix installs exactly these files: the
# program with its packaged seed and notices, the desktop entry, the icons in
# the hicolor theme and the notices in the documentation folder, each with the
# bytes it is installed from.
# Usage: install_lists_expected_files.sh CMAKE BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
cmake="$1"
build="$2"
root="$3"
version="$4"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

id=ai.rizovozorez.vantrel-engine
expected="$(sort <<EOF_LIST
bin/resources/NOTICE.txt
bin/resources/THIRD-PARTY-NOTICES.txt
bin/resources/seed/VantrelEngine/context.txt
bin/resources/seed/VantrelEngine/index.html
bin/resources/seed/seed-manifest.json
bin/vantrel-engine
share/applications/$id.desktop
share/doc/vantrel-engine/NOTICE.txt
share/doc/vantrel-engine/THIRD-PARTY-NOTICES.txt
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/16x16/apps/$id.png
share/icons/hicolor/24x24/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/32x32/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/icons/hicolor/512x512/apps/$id.png
share/icons/hicolor/64x64/apps/$id.png
EOF_LIST
)"

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
installed="$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | sort)"
if [ "$installed" != "$expected" ]; then
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$installed") >&2 || true
    echo "the install (> lines) differs from the expected files (< lines)" >&2
    exit 1
fi

status=0
same() {
    cmp "$1" "$prefix/$2" >&2 || status=1
}
[ -x "$prefix/bin/vantrel-engine" ] || { echo "bin/vantrel-engine is not executable" >&2; status=1; }
for file in seed-manifest.json VantrelEngine/context.txt VantrelEngine/index.html; do
    same "$root/resources/seed/$file" "bin/resources/seed/$file"
done
same "$root/resources/$id.desktop" "share/applications/$id.desktop"
for size in 16 24 32 48 64 128 256 512; do
    same "$root/icons/${size}x${size}.png" "share/icons/hicolor/${size}x${size}/apps/$id.png"
done
for notice in NOTICE.txt THIRD-PARTY-NOTICES.txt; do
    same "$prefix/bin/resources/$notice" "share/doc/vantrel-engine/$notice"
done
same "$root/resources/THIRD-PARTY-NOTICES.txt" "share/doc/vantrel-engine/THIRD-PARTY-NOTICES.txt"
# The program's notice names this build; nothing is left unfilled.
if [ "$(head -n 1 "$prefix/bin/resources/NOTICE.txt")" != "Vantrel Engine $version" ] ||
    grep -q '@' "$prefix/bin/resources/NOTICE.txt"; then
    echo "bin/resources/NOTICE.txt does not name Vantrel Engine $version, or keeps a placeholder" >&2
    status=1
fi
exit "$status"
