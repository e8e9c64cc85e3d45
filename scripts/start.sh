#!/usr/bin/env bash
# Sets up, builds and starts Vantrel Engine from this checkout.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
# The preset app (CMakePresets.json): a build folder of its own, build-app, as
# shipped, never the test seams of the test command's folders. Presets are
# read from the checkout's root; the program starts in the caller's folder.
(
    cd "$root"
    cmake --preset app >/dev/null
    cmake --build --preset app --target vantrel-engine
)
exec "$root/build-app/src/lib/vantrel-engine" "$@"
