#!/usr/bin/env bash
# Installs every Debian package Vantrel Engine needs to build, run and test.
# Idempotent: installs only what is missing, refreshes the package lists at most
# once, and waits for another package manager to finish instead of failing.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config python3
    clang libclang-rt-14-dev
    libre2-dev libssl-dev nlohmann-json3-dev libcurl4-openssl-dev ca-certificates
    libgtest-dev libgmock-dev libbenchmark-dev
    # The turn check's benchmark compares it with myhtml's parse (never linked by the product).
    libmodest-dev
    libsecret-1-dev
    # The desktop shell: GTK 3 and WebKitGTK 4.1.
    libwebkit2gtk-4.1-dev
    # The key tests' private credential store: a session bus and gnome-keyring.
    dbus dbus-bin gnome-keyring
    nodejs node-jsdom
    # The end-to-end tests: WebDriver for WebKitGTK, a virtual display, and
    # X11 with its test extension for the probe that acts on native windows.
    webkit2gtk-driver xvfb libx11-dev libxtst-dev
    # The desktop entry's test: desktop-file-validate.
    desktop-file-utils
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
        exec sudo "$0" "$@"
    fi
    echo "Vantrel Engine's set-up needs root to install: ${missing[*]}" >&2
    exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# Wait up to ten minutes for a running apt or dpkg (for example unattended upgrades).
APT=(apt-get -o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)

echo "Installing: ${missing[*]}"
updated=0
for attempt in 1 2 3 4 5 6; do
    if "${APT[@]}" update -qq; then updated=1; break; fi
    echo "apt-get update failed (attempt $attempt); retrying in 10 s" >&2
    sleep 10
done
[ "$updated" -eq 1 ] || { echo "Vantrel Engine's set-up could not refresh the package lists" >&2; exit 1; }
"${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}"
