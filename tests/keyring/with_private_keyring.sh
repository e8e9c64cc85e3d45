#!/usr/bin/env bash
# Runs a test command against a private credential store, so that no test ever
# reaches the user's own keyring:
#
#   with_private_keyring.sh [--keyring | --bus-only | --no-bus] COMMAND [ARGS...]
#
#   --keyring   (default) a session bus of its own with an unlocked
#               gnome-keyring (secrets component) serving the Secret Service;
#   --bus-only  a session bus of its own with no Secret Service provider;
#   --no-bus    no session bus at all (the address points at nothing).
#
# HOME and the XDG folders point into a throwaway folder, removed afterwards.
# The private bus has no service folders, so nothing is started on demand. The
# command learns the mode from VANTREL_TEST_SECRET_STORE and, with a keyring,
# the keyring's password from VANTREL_TEST_KEYRING_PASSWORD (it may lock the
# keyring and unlock it again). Exits with the command's status.
set -euo pipefail

mode=keyring
case "${1:-}" in
    --keyring) mode=keyring; shift ;;
    --bus-only) mode=bus-only; shift ;;
    --no-bus) mode=no-bus; shift ;;
    --inside) mode="$2"; shift 2; inside=1 ;;
esac
[ $# -gt 0 ] || { echo "usage: $0 [--keyring|--bus-only|--no-bus] COMMAND [ARGS...]" >&2; exit 2; }

# Listing the tests of a GoogleTest program (test discovery) needs no store.
for argument in "$@"; do
    [ "$argument" = "--gtest_list_tests" ] && exec "$@"
done

# Seconds to wait for the keyring to serve an unlocked default collection; a
# loaded two-core machine may need a few.
readonly READY_TIMEOUT=30

fail() {
    echo "with_private_keyring.sh: $*" >&2
    [ -s "${KEYRING_LOG:-}" ] && cat "$KEYRING_LOG" >&2
    exit 1
}

secret_service_call() {
    dbus-send --session --print-reply=literal --reply-timeout=2000 --dest=org.freedesktop.secrets "$@" 2>/dev/null
}

# The default alias names an unlocked collection once the daemon has finished
# starting and has unlocked its login keyring.
keyring_ready() {
    local collection locked
    collection="$(secret_service_call /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
        string:default)" || return 1
    collection="$(tr -d '[:space:]' <<<"$collection")"
    [ -n "$collection" ] && [ "$collection" != "/" ] || return 1
    locked="$(secret_service_call "$collection" org.freedesktop.DBus.Properties.Get \
        string:org.freedesktop.Secret.Collection string:Locked)" || return 1
    [[ "$locked" == *false* ]]
}

# Inside the private bus: start the keyring, wait until it serves, run the command.
run_inside() {
    if [ "$mode" = "bus-only" ]; then
        exec "$@"
    fi
    local daemon
    # The daemon's own warnings (it reports every in-place replacement) go to
    # a log that is shown only when it fails to start.
    gnome-keyring-daemon --foreground --unlock --components=secrets \
        < <(printf '%s' "$VANTREL_TEST_KEYRING_PASSWORD") >"$KEYRING_LOG" 2>&1 &
    daemon=$!
    # A test may have had the daemon replaced (it quits then), so a daemon
    # already gone is no failure.
    # shellcheck disable=SC2064  # the pid is fixed now
    trap "kill $daemon 2>/dev/null || true; wait $daemon 2>/dev/null || true" EXIT
    local deadline=$((SECONDS + READY_TIMEOUT))
    until keyring_ready; do
        kill -0 "$daemon" 2>/dev/null || fail "gnome-keyring-daemon stopped before it was ready"
        [ "$SECONDS" -lt "$deadline" ] || fail "gnome-keyring-daemon was not ready within $READY_TIMEOUT s"
        sleep 0.05
    done
    local status=0
    "$@" || status=$?
    exit "$status"
}

if [ -n "${inside:-}" ]; then
    run_inside "$@"
fi

# gnome-keyring rewrites and syncs its file on every change; a memory-backed
# folder keeps that quick on a loaded machine.
scratch_parent="${TMPDIR:-/tmp}"
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
scratch="$(mktemp -d "$scratch_parent/vantrel-keyring.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/runtime" "$scratch/bus"
chmod 700 "$scratch/runtime"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export VANTREL_TEST_SECRET_STORE="$mode"
export KEYRING_LOG="$scratch/keyring.log"
# Without a display GLib cannot start a bus of its own, nor a prompt appear.
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL DBUS_SESSION_BUS_ADDRESS

if [ "$mode" = "no-bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus/nothing-listens-here"
    status=0
    "$@" || status=$?
    exit "$status"
fi

command -v dbus-run-session >/dev/null || fail "dbus-run-session is missing (run scripts/setup.sh)"
command -v dbus-send >/dev/null || fail "dbus-send is missing (run scripts/setup.sh)"
command -v gnome-keyring-daemon >/dev/null || fail "gnome-keyring-daemon is missing (run scripts/setup.sh)"

VANTREL_TEST_KEYRING_PASSWORD="$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
export VANTREL_TEST_KEYRING_PASSWORD
cat >"$scratch/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
status=0
dbus-run-session --config-file="$scratch/bus.conf" -- bash "${BASH_SOURCE[0]}" --inside "$mode" "$@" || status=$?
exit "$status"
