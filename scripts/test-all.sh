#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test: the native suites in a normal
# and a sanitizer build, and the front end's tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"

bash scripts/setup-deps.sh

if [ -f web/package.json ]; then
  echo "== front end tests"
  (cd web && npm test)
fi

echo "== native build"
bash scripts/build.sh release
echo "== native tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
QUILLO_SKIP_WEB_BUILD=1 bash scripts/build.sh asan
echo "== sanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -LE desktop)
