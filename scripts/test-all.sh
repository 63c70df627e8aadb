#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test: the native suites in a normal
# and an address-sanitizer build, the suites that start threads under ThreadSanitizer, a short
# run of every fuzz target (scripts/fuzz.sh runs them longer), and the front end's tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="$(nproc)"
# Warnings stop the build in CI only, so that a newer compiler elsewhere still builds.
if [ -n "${CI:-}" ]; then export QUILLO_WERROR=ON; fi

bash scripts/setup-deps.sh

echo "== native formatting"
# The native code keeps one layout (.clang-format); a file that drifts fails here, before any
# build, with the places it differs.
git ls-files -z 'native/*.cpp' 'native/*.h' | xargs -0 clang-format-14 --dry-run -Werror

web_built=0
if [ -f web/package.json ]; then
  echo "== front end tests"
  # The front end's test script builds the page into dist/ on its way; the native build embeds
  # that build instead of making it again.
  (cd web && npm test)
  web_built=1
fi

echo "== native build"
QUILLO_SKIP_WEB_BUILD="$web_built" bash scripts/build.sh release
echo "== native lint"
# clang-tidy (.clang-tidy) over native/src, from the compile commands the build just wrote.
bash scripts/tidy.sh build
echo "== native tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
QUILLO_SKIP_WEB_BUILD=1 bash scripts/build.sh asan
echo "== sanitizer tests"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -LE desktop)

echo "== race-checked build"
QUILLO_SKIP_WEB_BUILD=1 bash scripts/build.sh tsan
echo "== race-checked tests"
# halt_on_error: the first race fails its test, with the report as its output.
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --output-on-failure -j "$jobs")

echo "== fuzz build"
QUILLO_SKIP_WEB_BUILD=1 bash scripts/build.sh fuzz
echo "== fuzz runs"
(cd build-fuzz && ctest --output-on-failure -j "$jobs" -L fuzz)
