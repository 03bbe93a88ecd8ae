#!/usr/bin/env bash
# Benchmarks the workspace in the real program under Xvfb: unlock of 0, 10,000 and
# 100,000-item vaults (click to the first frame with rows), and over 10,000 items each
# real keystroke of a fixed list of searches (input event to the first frame after its
# rows), without and with a selected item, "✕" back to all rows, the frame after a TOTP
# tick, the bare bridge round trip and the list command alone.
# Usage: bash bench/workspace_search_bench.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" --target Korvala workspace_vault_writer | grep -v "^\[" || true
[[ -d node_modules/puppeteer-core ]] || PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
# The vaults live in memory: writing them is not what is measured.
base=/tmp
[[ -w /dev/shm ]] && base=/dev/shm
work=$(mktemp -d "$base/korvala-workspace-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
KORVALA_BIN="$PWD/$build/desktop/Korvala" node bench/workspace_search_bench.js "$PWD/$build/bench/workspace_vault_writer" "$work"
