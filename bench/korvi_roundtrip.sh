#!/usr/bin/env bash
# Benchmarks `korvi get` round trips against the bridge server over an unlocked vault
# of 10,000 items (process start included), beside the bare socket round trip.
# Usage: bash bench/korvi_roundtrip.sh [build folder, default build/release] [calls]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
calls=${2:-200}
# The vault lives in memory when it can: filling 10,000 items is not what is measured.
if [[ -z "${TMPDIR:-}" && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
cmake --build "$build" --target korvi bridge_roundtrip_bench | grep -v "^\[" || true
"$build/win-platform/tests/ipc/bridge_roundtrip_bench" "$build/cli/korvi" "$calls"
