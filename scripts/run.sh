#!/usr/bin/env bash
# Installs the packages, builds the desktop program and starts it on its default vault
# location (Korvala/Vaults/Personal.krvault under the per-user data folder). Needs a display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target Korvala
# The polkit action that quick unlock asks before each use (needs root; skipped otherwise).
cmake --install build/release --component polkit_action >/dev/null 2>&1 || true

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "Korvala needs a display: set DISPLAY (X11) or WAYLAND_DISPLAY." >&2
  exit 1
fi
exec build/release/desktop/Korvala "$@"
