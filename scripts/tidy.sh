#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy at the root) over every source file of native/src, in parallel,
# from a build's compile_commands.json; any finding fails the run.
# Usage: scripts/tidy.sh [build-dir]   (default build/, as scripts/build.sh release leaves it)
# Only native/src: the tests' assertion macros expand to branches that swamp the complexity
# bound, and the tests', benchmarks' and fuzz targets' own code is not what ships.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${1:-build}"
jobs="$(nproc)"
db="$build/compile_commands.json"
if [ ! -f "$db" ]; then
  echo "tidy.sh: $db is missing; configure a build first (scripts/build.sh release)" >&2
  exit 2
fi
# The build compiles with GCC, whose warning options clang does not all know.
extra=-Wno-unknown-warning-option

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
rc=0
if command -v run-clang-tidy-14 >/dev/null 2>&1; then
  run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build" -j "$jobs" -quiet \
    -extra-arg="$extra" /native/src/ >"$log" 2>&1 || rc=$?
else
  python3 -c 'import json, sys
print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))
                        if "/native/src/" in e["file"]})))' "$db" |
    xargs -d '\n' -P "$jobs" -n 4 clang-tidy-14 -p "$build" --quiet --extra-arg="$extra" \
    >"$log" 2>&1 || rc=$?
fi
# run-clang-tidy asks for colours whatever the output is; each file's command line and clang's
# own "N warnings generated" count only hide the findings.
sed -i 's/\x1b\[[0-9;]*m//g' "$log"
grep -v -e '^clang-tidy-14 ' -e '^[0-9]* warnings\? generated\.$' "$log" || true
if [ "$rc" -ne 0 ]; then
  found="$(grep 'error: .*\[[a-z.,-]*\]$' "$log" | sort -u | wc -l)"
  echo "tidy.sh: $found finding(s) in native/src" >&2
fi
exit "$rc"
