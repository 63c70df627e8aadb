#!/usr/bin/env bash
# Builds the front end (when present) and the native program into build/.
# Usage: scripts/build.sh [release|asan]
# QUILLO_WERROR=ON makes every compiler warning an error (CI sets it through test-all.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
kind="${1:-release}"
jobs="$(nproc)"

if [ -f web/package.json ] && [ "${QUILLO_SKIP_WEB_BUILD:-0}" != 1 ]; then
  (cd web && npm run --silent build)
fi

case "$kind" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Debug -DQUILLO_SANITIZE=ON -DQUILLO_BUILD_SHELL=OFF) ;;
  *) echo "build.sh: unknown build kind $kind" >&2; exit 2 ;;
esac

flags+=(-DQUILLO_WERROR="${QUILLO_WERROR:-OFF}")

cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
