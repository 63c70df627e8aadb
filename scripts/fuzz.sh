#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for longer than `make test` does, keeping what each
# finds in build-fuzz/corpus/<target> between runs. A crash leaves its input in
# build-fuzz/artifacts/ and stops the run with the target's report.
# Usage: scripts/fuzz.sh [-t SECONDS] [TARGET...]   (default 300 seconds a target)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
seconds=300
if [ "${1:-}" = -t ]; then seconds="$2"; shift 2; fi

QUILLO_SKIP_WEB_BUILD=1 bash scripts/build.sh fuzz
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for source in native/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
for t in "${targets[@]}"; do
  echo "== $t for ${seconds}s"
  corpus="build-fuzz/native/fuzz/corpus/$t"
  mkdir -p "$corpus" build-fuzz/native/fuzz/artifacts
  dict=()
  if [ -f "native/fuzz/$t.dict" ]; then dict=(-dict="native/fuzz/$t.dict"); fi
  "build-fuzz/native/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/native/fuzz/artifacts/$t-" \
    "${dict[@]+"${dict[@]}"}" "$corpus" "native/fuzz/corpus/$t"
done
