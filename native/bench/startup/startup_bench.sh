#!/usr/bin/env bash
# Start-up benchmark: how long after its start the desktop application shows its window, and
# how long after that the Home page has its content (the folder list and the index figures the
# page waits for before it leaves its start spinner).
#
# A generated home of FILES files (default 26000) is indexed once by a priming run; each
# measured run then starts the program as a returning user does, under a private Xvfb display.
# Usage: startup_bench [--files=N] [--runs=N]
set -euo pipefail
bench_dir="@CMAKE_CURRENT_BINARY_DIR@"
app="$bench_dir/startup_app"
generator="$bench_dir/indexing_bench"
files=26000 runs=3
for arg in "$@"; do
  case "$arg" in
    --files=*) files="${arg#--files=}" ;;
    --runs=*) runs="${arg#--runs=}" ;;
  esac
done
name=startup_bench
source "@PROJECT_SOURCE_DIR@/native/bench/startup/primed_home.sh"

ms_now() { date +%s%3N; }
stamp() { grep -m1 -- "^STARTUP $1 " "$work/run.out" | awk '{print $NF}'; }
echo "start-up with an indexed home of $files files ($runs runs; ms after the program started)"
printf '%-4s %8s %8s %10s %8s %12s %14s %14s\n' run window content "content-" setup setup-ends first-request answers-sent
printf '%-4s %8s %8s %10s %8s %12s %14s %14s\n' "" "" "" "window" "takes" "" "" ""
for ((run = 1; run <= runs; run++)); do
  started=$(ms_now)
  "$app" >"$work/run.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  shown=""
  for ((i = 0; i < 1500; i++)); do
    if [ -z "$shown" ] && [ -n "$(xdotool search --onlyvisible --name '^Quillo$' 2>/dev/null)" ]; then
      shown=$(ms_now)
    fi
    if [ -n "$shown" ] && grep -q '^STARTUP answer dashboard_stats ' "$work/run.out" &&
      grep -q '^STARTUP answer list_scan_roots ' "$work/run.out"; then
      break
    fi
    sleep 0.02
  done
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  [ -n "$shown" ] || { echo "startup_bench: the window never appeared"; cat "$work/run.out"; exit 1; }
  stats=$(stamp "answer dashboard_stats")
  roots=$(stamp "answer list_scan_roots")
  [ -n "$stats" ] && [ -n "$roots" ] || { echo "startup_bench: the page never got its figures"; exit 1; }
  content=$((stats > roots ? stats : roots))
  first=$(grep -m1 '^STARTUP request ' "$work/run.out" | awk '{print $NF}')
  printf '%-4s %8d %8d %10d %8d %12d %14d %14d\n' "$run" $((shown - started)) \
    $((content - started)) $((content - shown)) $(($(stamp setup-end) - $(stamp setup-begin))) \
    $(($(stamp setup-end) - started)) $((first - started)) $((content - first))
done
