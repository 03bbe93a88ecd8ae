#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test: the normal build
# with the page and end-to-end tests, the ASan/UBSan build of the core, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-packages.sh

echo "== build (release with debug info)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs"
echo "== tests (release)"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== page tests (node)"
# The tests attach to the program's own web engine: no browser is ever downloaded.
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
node --test ui/tests/*.test.js
echo "== end-to-end tests (the real program under Xvfb)"
KORVALA_BIN="$root/build/release/desktop/Korvala" \
  KORVALA_E2E_BIN="$root/build/release/desktop/tests/e2e/korvala-e2e" \
  KORVALA_E2E_ARTIFACTS="$root/build/release/e2e" \
  KORVALA_X11_PROBE="$root/build/release/win-platform/tests/x11/x11_probe" \
  node --test desktop/tests/e2e/*.test.js
echo "main window screenshot: build/release/e2e/main-window.png"
echo "auth screen screenshots: build/release/e2e/auth-setup.png, build/release/e2e/auth-unlock.png"
echo "item view and editor screenshots: build/release/e2e/item-view-*.png, build/release/e2e/item-editor-*.png"

echo "== build (core with ASan and UBSan)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVALA_SANITIZE=ON \
  -DKORVALA_CORE_ONLY=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
echo "== tests (ASan and UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

if compgen -G "core/tests/fuzz/*_fuzz.cpp" >/dev/null; then
  echo "== fuzz (short run from the committed corpus)"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALA_FUZZ=ON \
    -DKORVALA_CORE_ONLY=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build/fuzz -j "$jobs"
  for fuzzer in build/fuzz/core/tests/*_fuzz; do
    name=$(basename "$fuzzer")
    corpus="$root/core/tests/fuzz/corpus/${name%_fuzz}"
    work=$(mktemp -d)
    "$fuzzer" -runs=20000 -max_len=4096 "$work" "$corpus" >/dev/null 2>"$work.log" || {
      cat "$work.log"; rm -rf "$work" "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
    echo "$name: 20000 runs, no failure"
  done
fi
echo "== all tests passed"
