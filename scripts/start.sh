#!/usr/bin/env bash
# Sets up, builds and starts Vantrel Engine from this checkout.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
# A build folder of its own, as shipped: never the test seams of the test
# command's folders.
cmake -S "$root" -B "$root/build-app" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TEST_SEAMS=OFF >/dev/null
cmake --build "$root/build-app" --target vantrel-engine
exec "$root/build-app/src/lib/vantrel-engine" "$@"
