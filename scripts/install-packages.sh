#!/usr/bin/env bash
# Installs the Debian 12 packages Korvala builds, runs and tests with. Run as root;
# quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libargon2-dev libsqlite3-dev libicu-dev libbrotli-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang argon2 python3-cryptography openssl
  libsecret-1-dev gnome-keyring dbus
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  xvfb libgl1-mesa-dri fonts-noto-core fonts-noto-color-emoji
  # The X11 display path (typing, target window, shortcut) and its test desktop.
  libxcb1-dev libxcb-xtest0-dev libxkbcommon-x11-dev x11-xkb-utils x11-utils xdotool
  openbox trayer xclip
  # One-click login: the default browser, terminals, the SSH agent and the pill's test tools.
  xdg-utils xterm openssh-client xdotool
  # A real browser that opens the handover card and prints the recovery kit in the tests,
  # and the PDF tools that read the printed kit.
  chromium poppler-utils
)
# Node for the page tests: Debian's, unless a node with npm is already installed.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
