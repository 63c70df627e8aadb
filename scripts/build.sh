#!/usr/bin/env bash
# Builds the front end (when present) and the native program into build/.
# Usage: scripts/build.sh [release|asan|tsan]
#   release  everything, into build/
#   asan     AddressSanitizer and UBSan, no desktop shell, into build-asan/
#   tsan     ThreadSanitizer, no desktop shell, only the test binary of the suites that start
#            threads, into build-tsan/
#   fuzz     clang with libFuzzer, ASan and UBSan: only the fuzz targets, into build-fuzz/
# QUILLO_WERROR=ON makes every compiler warning an error (CI sets it through test-all.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
kind="${1:-release}"
jobs="$(nproc)"
targets=()

if [ -f web/package.json ] && [ "${QUILLO_SKIP_WEB_BUILD:-0}" != 1 ]; then
  (cd web && npm run --silent build)
fi

case "$kind" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DQUILLO_SANITIZE=ON -DQUILLO_BUILD_SHELL=OFF) ;;
  tsan) dir=build-tsan; flags=(-DCMAKE_BUILD_TYPE=Debug -DQUILLO_TSAN=ON -DQUILLO_BUILD_SHELL=OFF)
        targets=(--target quillo_tests) ;;
  fuzz) dir=build-fuzz
        flags=(-DCMAKE_BUILD_TYPE=Debug -DQUILLO_FUZZ=ON -DQUILLO_BUILD_SHELL=OFF
               -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
        targets=(--target quillo_fuzzers) ;;
  *) echo "build.sh: unknown build kind $kind" >&2; exit 2 ;;
esac

flags+=(-DQUILLO_WERROR="${QUILLO_WERROR:-OFF}")

cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" "${targets[@]+"${targets[@]}"}"
