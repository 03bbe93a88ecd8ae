#!/usr/bin/env bash
# Runs a command inside a private session bus with an unlocked gnome-keyring, so the
# Secret Service tests have a real service; without the tools the command runs bare
# (and those tests skip with a message).
set -euo pipefail
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "dbus-run-session or gnome-keyring-daemon missing: Secret Service tests will skip"
  exec "$@"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
  printf "%s" "korvala-test-login" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' bash "$@"
