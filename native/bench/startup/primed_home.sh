# Sourced by the benchmarks that drive the real desktop application, with `name` (for its
# messages), `app`, `generator` and `files` set: skips the benchmark without Xvfb or xdotool,
# starts the private display and home (private_display.sh), and indexes a generated home of
# `files` files once through a priming run of the program.
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "$name: $tool is missing; skipped"; exit 0; }
done

source "$(dirname "${BASH_SOURCE[0]}")/../../tests/shell/private_display.sh"

"$generator" --generate-only --corpus="$HOME/files" --files="$files" >/dev/null
timeout 300 "$app" --prime="$HOME" >"$work/prime.out" 2>&1 || {
  echo "$name: the priming run failed"; cat "$work/prime.out"; exit 1; }
