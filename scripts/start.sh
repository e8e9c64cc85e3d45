#!/usr/bin/env bash
# Sets up, builds and starts Vantrel Engine from this checkout.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target vantrel-engine
exec "$root/build/src/lib/vantrel-engine" "$@"
