#!/usr/bin/env bash
# Runs a command on a virtual X display of its own: Xvfb on the first free
# display number (it reports the number itself), reachable through its local
# socket only. Exits with the command's status.
#
#   with_display.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "with_display.sh: Xvfb is missing (run scripts/setup.sh)" >&2; exit 1; }

# Seconds to wait for Xvfb to report its display on a loaded machine.
readonly READY_TIMEOUT=30

scratch="$(mktemp -d "${TMPDIR:-/tmp}/vantrel-display.XXXXXX")"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

mkfifo "$scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset \
    3>"$scratch/displayfd" >"$scratch/xvfb.log" 2>&1 &
server=$!
display=""
read -r -t "$READY_TIMEOUT" display <"$scratch/displayfd" || true
if [ -z "$display" ]; then
    echo "with_display.sh: Xvfb did not start within $READY_TIMEOUT s" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$display"
# No desktop session: GTK must not look for an accessibility bus or portals.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
unset WAYLAND_DISPLAY

status=0
"$@" || status=$?
exit "$status"
