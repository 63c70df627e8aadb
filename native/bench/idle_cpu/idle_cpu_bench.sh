#!/usr/bin/env bash
# Idle benchmark: how much processor time the desktop application and its web process take
# while nobody touches the window, on Home and on Search with results shown. The goal is
# 0.3% of one core for each process; the ratio column is the measured share against it.
#
# A generated home of FILES files (default 26000) is indexed once by a priming run; the
# measured run then starts the program under a private Xvfb display, waits for Home to show
# its figures and for the program to settle after its start-up pass, and reads each process's user and system time from
# /proc/<pid>/stat at the start and the end of SECONDS seconds (default 60). It then types a
# search into the Home search box, waits for the results, settles again and measures again.
# Last it prints each process's resident memory on both pages, its anonymous part apart.
# With --shots=DIR it also keeps a picture of the screen at the end of each measured span, to
# check that the window still looks as it should (a caret at rest is shown, not hidden).
# With --threads it also prints, under each row, every thread that ran during the span: its
# name, its clock ticks and how often it was switched in (each wake-up counts), so that what
# still wakes a process while idle is named rather than guessed.
# Usage: idle_cpu_bench [--files=N] [--seconds=N] [--runs=N] [--shots=DIR] [--threads]
set -euo pipefail
bench_dir="@CMAKE_CURRENT_BINARY_DIR@"
app="$bench_dir/startup_app"
generator="$bench_dir/indexing_bench"
files=26000 seconds=60 runs=1 settle=5 goal=0.3 shots="" threads=0
for arg in "$@"; do
  case "$arg" in
    --files=*) files="${arg#--files=}" ;;
    --seconds=*) seconds="${arg#--seconds=}" ;;
    --runs=*) runs="${arg#--runs=}" ;;
    --shots=*) shots="${arg#--shots=}" ;;
    --threads) threads=1 ;;
  esac
done
name=idle_cpu_bench
source "@PROJECT_SOURCE_DIR@/native/bench/startup/primed_home.sh"

ticks_per_second=$(getconf CLK_TCK)

# User plus system time of a process so far, in clock ticks (fields 14 and 15 of its stat line,
# counted after the parenthesised command name, which may hold blanks).
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  stat=${stat##*) }
  set -- $stat
  echo $((${12} + ${13}))
}

# One line a thread of a process: its id, its clock ticks so far (user plus system), its
# context switches so far (voluntary and not) and its name.
thread_counts() {
  local task stat switches
  for task in /proc/"$1"/task/*; do
    stat=$(cat "$task/stat" 2>/dev/null) || continue
    switches=$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$task/status" 2>/dev/null) ||
      continue
    stat=${stat##*) }
    set -- $stat
    echo "${task##*/} $((${12} + ${13})) $switches $(cat "$task/comm" 2>/dev/null)"
  done
}

# The threads that ran between two thread_counts listings, busiest first.
thread_rows() {
  awk -v who="$1" 'NR == FNR {t[$1] = $2; c[$1] = $3; next}
    { name = $4; for (i = 5; i <= NF; i++) name = name " " $i
      dt = $2 - t[$1]; dc = $3 - c[$1]
      if (dt > 0 || dc > 0) printf "%8d ticks %7d wake-ups  %s: %s\n", dt, dc, who, name }' \
    "$2" "$3" | sort -k1,1nr -k3,3nr
}

# The web process of the program: the WebKitWebProcess whose chain of parents reaches it (the
# sandbox puts launchers in between).
web_process_of() {
  local root=$1 pid parent
  for pid in $(pgrep -x WebKitWebProces); do
    parent=$pid
    while [ -n "$parent" ] && [ "$parent" -gt 1 ]; do
      parent=$(awk '{sub(/.*\) /, ""); print $2}' "/proc/$parent/stat" 2>/dev/null || true)
      if [ "$parent" = "$root" ]; then echo "$pid"; return; fi
    done
  done
}

wait_for_line() {
  local pattern=$1 what=$2
  for ((i = 0; i < 3000; i++)); do
    grep -q -- "$pattern" "$work/run.out" && return 0
    sleep 0.02
  done
  echo "idle_cpu_bench: $what never came"; cat "$work/run.out"; exit 1
}

# Prints one row: the share of a core each process took over the window, against the goal.
measure() {
  local label=$1 app_pid=$2 web_pid=$3 a0 w0 a1 w1 t0
  # Every start runs an indexing pass, and the page shows its progress: the window is idle
  # only once the program has taken less than a tick over a settling span (or after two
  # minutes, to measure whatever stays).
  for ((i = 0; i < 120 / settle; i++)); do
    t0=$(cpu_ticks "$app_pid")
    sleep "$settle"
    if [ $(($(cpu_ticks "$app_pid") - t0)) -le 1 ]; then break; fi
  done
  if [ "$threads" = 1 ]; then
    thread_counts "$app_pid" >"$work/app0"
    thread_counts "$web_pid" >"$work/web0"
  fi
  a0=$(cpu_ticks "$app_pid") w0=$(cpu_ticks "$web_pid")
  sleep "$seconds"
  a1=$(cpu_ticks "$app_pid") w1=$(cpu_ticks "$web_pid")
  if [ "$threads" = 1 ]; then
    thread_counts "$app_pid" >"$work/app1"
    thread_counts "$web_pid" >"$work/web1"
  fi
  awk -v l="$label" -v a=$((a1 - a0)) -v w=$((w1 - w0)) -v hz="$ticks_per_second" \
    -v s="$seconds" -v g="$goal" 'BEGIN {
      pa = 100 * a / hz / s; pw = 100 * w / hz / s
      printf "%-22s %10.2f %8.2f %12.2f %8.2f\n", l, pa, pa / g, pw, pw / g }'
  if [ "$threads" = 1 ]; then
    thread_rows program "$work/app0" "$work/app1"
    thread_rows "web process" "$work/web0" "$work/web1"
  fi
  if [ -n "$shots" ]; then
    mkdir -p "$shots"
    import -window root "$shots/${label//[^A-Za-z0-9]/_}.png" 2>/dev/null || true
  fi
}

# Resident memory of a process from /proc/<pid>/smaps_rollup, in MiB: all of it, its anonymous
# part (the heap, the stacks: what the process itself keeps) and the rest (mapped files, the
# database's mapped pages among them, which the system can drop and read again).
memory_row() {
  awk -v l="$1" '/^Rss:/ {r = $2} /^Anonymous:/ {a = $2}
    END {printf "%-26s %10.1f %12.1f %14.1f\n", l, r / 1024, a / 1024, (r - a) / 1024}' \
    "/proc/$2/smaps_rollup"
}
memory_rows() {
  printf '%-26s %10s %12s %14s\n' "resident MiB" all anonymous "mapped files"
  memory_row "$1: program" "$2"
  memory_row "$1: web process" "$3"
}

echo "idle processor time with an indexed home of $files files, ${seconds} s per page after" \
  "settling; % of one core, ratio against the goal of ${goal}%"
printf '%-22s %10s %8s %12s %8s\n' page program ratio "web process" ratio
for ((run = 1; run <= runs; run++)); do
  "$app" >"$work/run.out" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  wait_for_line '^STARTUP answer dashboard_stats ' "Home's figures"
  wait_for_line '^STARTUP answer list_scan_roots ' "Home's folder list"
  web_pid=""
  for ((i = 0; i < 500; i++)); do
    web_pid=$(web_process_of "$app_pid")
    [ -n "$web_pid" ] && break
    sleep 0.02
  done
  [ -n "$web_pid" ] || { echo "idle_cpu_bench: no web process found"; exit 1; }
  measure "run $run: Home" "$app_pid" "$web_pid"
  home_memory=$(memory_rows "run $run: Home" "$app_pid" "$web_pid")

  window=$(xdotool search --onlyvisible --name '^Quillo$' | head -1)
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
  xdotool type --delay 20 "report"
  xdotool key Return
  wait_for_line '^STARTUP answer search_files ' "the search's answer"
  measure "run $run: Search" "$app_pid" "$web_pid"
  echo "$home_memory"
  memory_rows "run $run: Search" "$app_pid" "$web_pid" | tail -n +2

  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
done
