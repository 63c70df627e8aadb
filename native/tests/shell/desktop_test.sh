#!/usr/bin/env bash
# Drives the real shell under a private Xvfb display.
#   desktop_test.sh probe <probe binary> <x_close helper> <artifact folder> <x_selection helper>
#   desktop_test.sh app   <quillo binary> <x_close helper> <artifact folder> <x_selection helper>
# "probe" checks the page/shell contract on the test page; "app" checks the program itself:
# its window, the quick-search shortcut, and that closing the main window ends it with code 0.
# Every wait is bounded, and the test fails with the program's output when a wait runs out.
set -euo pipefail
mode=$1 program=$2 x_close=$3 artifacts=$4 x_selection=$5
mkdir -p "$artifacts"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/private_display.sh"

fail() {
  echo "FAIL: $*" >&2
  [ -n "${timed_out:-}" ] && echo "(the wait that ran out: $timed_out)" >&2
  echo "--- program output ---" >&2
  cat "$work/out" >&2 2>/dev/null || true
  exit 1
}
# A step that fails outside a named check still says which step it was.
trap 'fail "line $LINENO: $BASH_COMMAND"' ERR

# Each wait polls its condition up to the given number of tenths of a second. The limits are
# generous (a busy machine takes seconds to map a window or load a page); the test waits on
# conditions only, never for a fixed time, and every failure names what it waited for.
wait_until() {
  local tenths=$1 i; shift
  for ((i = 0; i < tenths; i++)); do
    if "$@" >/dev/null 2>&1; then timed_out=; return 0; fi
    sleep 0.1
  done
  timed_out="$* did not hold within $((tenths / 10)) s"
  return 1
}

# Page console messages go to the program output, which a failing test prints.
export QUILLO_WEBVIEW_CONSOLE=1

"$program" >"$work/out" 2>&1 &
app_pid=$!
pids+=($app_pid)

has_line() { grep -q -- "$1" "$work/out"; }
line() { grep -m1 -- "^PROBE $1 " "$work/out" | cut -d' ' -f3-; }
expect_line() {  # <what> <exact JSON>
  local got
  got="$(line "$1")"
  [ "$got" = "$2" ] || fail "$1: expected $2, got ${got:-nothing}"
}
# The screen is 1600 x 1000, so a centred 680 x 440 window sits at 460,280.
centred() { xdotool getwindowgeometry "$(window_of "$1")" | grep -q 'Position: 460,280 '; }
window_of() { xdotool search --onlyvisible --name "$1" | head -n1; }
visible() { [ -n "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ]; }
# Sends the close request to the window shown under that name, looking it up again when the
# window found has gone in between (a busy machine can let that happen).
close_window() {
  local id i
  for ((i = 0; i < 20; i++)); do
    id="$(window_of "$1")"
    [ -n "$id" ] && "$x_close" "$id" && return 0
    sleep 0.2
  done
  return 1
}

wait_until 300 visible '^Quillo$' || fail "the main window did not appear"
main_window="$(window_of '^Quillo$')"

if [ "$mode" = app ]; then
  # The page has painted once the window shows more than a handful of colours (text, at least).
  painted() {
    import -window "$main_window" "$artifacts/app-main-window.png" &&
      [ "$(identify -format %k "$artifacts/app-main-window.png")" -gt 16 ]
  }
  wait_until 300 painted || fail "the main window never showed its page"
fi

if [ "$mode" = probe ]; then
  wait_until 300 has_line '^PROBE done ' || has_line '^PROBE crashed ' || fail "the page did not finish"
  has_line '^PROBE crashed ' && fail "the page script failed"
  expect_line loaded '{"frozen":true,"href":"quillo://app/index.html","label":"main"}'
  expect_line version '"0.2.1"'
  expect_line echo '{"list":[1,null],"n":42,"text":"Gr\u00fc\u00dfe \u2713"}'
  expect_line text-order '"zeta,alpha,mid \u00e9"'
  expect_line fail '{"text":"Please choose an existing folder.","type":"string"}'
  expect_line unknown '{"text":"Unknown command: no_such_command","type":"string"}'
  expect_line denied '{"text":"plugin:dialog|save is not allowed in the window \"main\".","type":"string"}'
  expect_line exit-denied '{"text":"plugin:process|exit is not allowed in the window \"main\".","type":"string"}'
  expect_line bad-args '{"text":"The arguments of probe_echo must be an object.","type":"string"}'
  expect_line sandboxed-frame '{"origin":"null","reply":{"error":"Only Quillo'"'"'s own pages may call its commands.","ok":false}}'
  expect_line inner-frame '{"origin":"quillo://app","reply":{"error":"Only Quillo'"'"'s own pages may call its commands.","ok":false}}'
  has_line '^PROBE from-frame ' && fail "a frame inside the page called a command"
  expect_line event '{"n":7,"text":"from a worker"}'
  expect_line first-listener '[{"n":7,"text":"from a worker"}]'
  expect_line updates-enabled 'true'
  expect_line index-status-keys '"indexing,checked_files,current_folder,last_completed_at,errors"'
  expect_line index-updated 'null'
  [ -f "$XDG_DATA_HOME/com.brenmark.quillo/quillo.sqlite" ] || fail "setup made no database in the data folder"
  expect_line fetch-css '{"status":200,"type":"text/css; charset=utf-8"}'
  expect_line fetch-fallback '{"page":true,"status":200,"type":"text/html; charset=utf-8"}'
  expect_line still-here '{"bridge":"0.2.1","href":"quillo://app/index.html","page":true}'
  # The probe page carries the program's own policy, so what it refuses here the program's page
  # refuses too.
  policy() { grep -o 'content="default-src[^"]*"' "$1"; }
  [ "$(policy "$here/page/index.html")" = "$(policy "$here/../../../web/index.html")" ] ||
    fail "the probe page's Content-Security-Policy is not the program's"
  # The policy, not the navigation rule, refuses javascript: URLs (they never reach the rule):
  # the one set as the address and the link run no script, and no form is sent anywhere.
  expect_line refused-by-policy '[["form-action","about"],["script-src-elem","inline"],["script-src-elem","inline"],["form-action","javascript"]]'
  # A top-level about:srcdoc got past the navigation rule; the window was sent back.
  expect_line came-back '{"bridge":"0.2.1","from":"about:srcdoc","href":"quillo://app/index.html"}'
  has_line '^Quillo: the main window left its own page; it is sent back to it\.$' ||
    fail "the shell did not say it sent the window back"
  probe_painted() {
    import -window "$main_window" "$artifacts/probe-main-window.png" &&
      [ "$(identify -format %k "$artifacts/probe-main-window.png")" -gt 2 ]
  }
  wait_until 300 probe_painted || fail "the probe page was not painted within 30 s (no screenshot)"

  # The folder picker: type a folder's path and accept; then cancel with Escape.
  mkdir -p "$work/picked folder"
  dialog_title='^Choose a folder for Quillo to search$'
  wait_until 300 visible "$dialog_title" || fail "the folder dialog did not open"
  dialog="$(window_of "$dialog_title")"
  dialog_focused() { xdotool windowfocus --sync "$dialog" && [ "$(xdotool getwindowfocus)" = "$dialog" ]; }
  wait_until 300 dialog_focused || fail "the folder dialog did not take the focus within 30 s"
  # The dialog takes the keys in the order they come: the location box opens before the path.
  xdotool key --window "$dialog" ctrl+l
  xdotool type --window "$dialog" --delay 20 "$work/picked folder"
  xdotool key --window "$dialog" Return
  wait_until 300 has_line '^PROBE picked ' || fail "the folder dialog gave no answer"
  expect_line picked "\"$work/picked folder\""
  # The first dialog may still be on its way out: wait for a window that is not that one.
  # Both may be listed for a moment, so the one kept is the one found that is not the first.
  # On a busy machine a window found that way can still go before the key reaches it, so the
  # search, the focus and the key are tried again until the page hears of the cancel.
  first_dialog="$dialog"
  another_dialog() {
    local id
    id="$(xdotool search --onlyvisible --name "$dialog_title" | grep -vx "$first_dialog" | head -n1)"
    [ -n "$id" ] && echo "$id" >"$work/dialog"
  }
  wait_until 300 another_dialog || fail "the folder dialog did not open again"
  cancel_dialog() {
    has_line '^PROBE cancelled ' && return 0
    another_dialog || return 1
    dialog="$(cat "$work/dialog")"
    timeout 5 xdotool windowfocus --sync "$dialog" && xdotool key --window "$dialog" Escape
    wait_until 20 has_line '^PROBE cancelled '
  }
  wait_until 300 cancel_dialog || fail "the cancelled dialog gave no answer"
  expect_line cancelled 'null'

  # The restart keeps the process (the image is replaced) and the page's local storage.
  wait_until 300 has_line '^PROBE after-restart ' || fail "the page did not come back after the restart"
  expect_line after-restart '"main"'
  kill -0 "$app_pid" 2>/dev/null || fail "the restarted program is not the same process"
  wait_until 300 visible '^Quillo$' || fail "the main window did not come back after the restart"
  main_window="$(window_of '^Quillo$')"
fi

# The quick-search window: created by the first press, hidden by the second, shown by the third.
quick='^Quillo quick search$'
xdotool key ctrl+shift+space
wait_until 300 visible "$quick" || fail "Ctrl+Shift+Space did not show the quick-search window"
wait_until 300 centred "$quick" || fail "the quick-search window is not centred: $(xdotool getwindowgeometry "$(window_of "$quick")")"
quick_window="$(window_of "$quick")"
has_focus() { [ "$(xdotool getwindowfocus)" = "$quick_window" ]; }
# What the box holds, read back through the clipboard, copied from the box. The copy may land a
# moment after the keys are sent, so a check polls until the box is seen to hold what it must.
box_text() {
  xdotool key ctrl+a ctrl+c
  "$x_selection"
}
box_holds() { [ "$(box_text)" = "$1" ]; }
if [ "$mode" = app ]; then
  # Typed the moment the window takes the focus, while its page is still on its way: every key
  # reaches the box once the page is there, in order, a correction too.
  wait_until 300 has_focus || fail "the new quick-search window did not take the focus"
  xdotool type --delay 30 "ledgex"
  xdotool key BackSpace r
fi
xdotool getwindowgeometry "$(window_of "$quick")" | grep -q 'Geometry: 680x440' ||
  fail "the quick-search window is not 680 x 440"
if [ "$mode" = app ]; then
  quick_painted() {
    import -window "$quick_window" "$artifacts/app-quick-window.png" &&
      [ "$(identify -format %k "$artifacts/app-quick-window.png")" -gt 16 ]
  }
  wait_until 300 quick_painted || fail "the quick-search window never showed its page"
  wait_until 300 box_holds ledger ||
    fail "typed ledger into the new quick-search window, within 30 s it held '$(box_text || true)'"
  # Escape in the quick view asks the program (hide_quick_window) to hide its window.
  xdotool windowfocus --sync "$quick_window"
  xdotool key Escape
  wait_until 300 bash -c "! xdotool search --onlyvisible --name '$quick'" ||
    fail "Escape in the quick view did not hide its window"
  xdotool key ctrl+shift+space
  wait_until 300 visible "$quick" || fail "a press after Escape did not show the quick-search window"
  # Shown again after Escape, the window takes every key typed, the first one too.
  for round in 1 2 3 4; do
    wait_until 300 has_focus || fail "the quick-search window did not take the focus (round $round)"
    xdotool type --delay 40 "budget$round"
    wait_until 300 box_holds "budget$round" ||
      fail "typed budget$round into the quick-search window, within 30 s it held '$(box_text || true)'"
    xdotool key Escape
    wait_until 300 bash -c "! xdotool search --onlyvisible --name '$quick'" ||
      fail "one Escape did not hide the quick-search window (round $round)"
    xdotool key ctrl+shift+space
    wait_until 300 visible "$quick" || fail "a press after Escape did not show the quick-search window (round $round)"
  done
fi
# Moved away, it must come back to the centre when shown again.
xdotool windowmove "$quick_window" 10 10
if [ "$mode" = probe ]; then
  wait_until 300 has_line '^PROBE loaded {"frozen":true,"href":"quillo://app/index.html","label":"quick"}' ||
    fail "the quick-search page did not load with its own label"
fi
xdotool key ctrl+shift+space
wait_until 300 bash -c "! xdotool search --onlyvisible --name '$quick'" ||
  fail "a second press did not hide the quick-search window"
xdotool key ctrl+shift+space
wait_until 300 visible "$quick" || fail "a third press did not show the quick-search window again"
wait_until 300 centred "$quick" || fail "the quick-search window was not centred again: $(xdotool getwindowgeometry "$(window_of "$quick")")"

# Holding the keys lets the display server repeat the press; the window must toggle once only.
# xev records every map and unmap of the quick-search window while the keys are held.
xev -id "$quick_window" -event structure >"$work/xev" 2>&1 &
xev_pid=$!
pids+=($xev_pid)
# xev is listening once it reports a move of the window; each try moves it somewhere new, as a
# move to where it already is reports nothing. The window goes back to the centre afterwards.
nudge=0
xev_listening() {
  nudge=$((nudge + 1))
  xdotool windowmove "$quick_window" $((460 + nudge % 2 * 10)) 280
  grep -q '^ConfigureNotify' "$work/xev"
}
wait_until 300 xev_listening || fail "xev did not report a move of the quick-search window within 30 s: $(head -c 400 "$work/xev")"
xdotool windowmove "$quick_window" 460 280
# The keys stay down long enough for the display server to repeat the press many times over.
xdotool keydown ctrl+shift+space
sleep 1.5
xdotool keyup space shift ctrl
unmapped() { grep -q '^UnmapNotify' "$work/xev"; }
wait_until 300 unmapped || fail "holding the shortcut did not hide the quick-search window within 30 s"
kill "$xev_pid"
unmaps="$(grep -c '^UnmapNotify' "$work/xev" || true)"
maps="$(grep -c '^MapNotify' "$work/xev" || true)"
[ "$unmaps" = 1 ] && [ "$maps" = 0 ] ||
  fail "holding the shortcut toggled the window $unmaps time(s) off and $maps time(s) on"
visible "$quick" && fail "holding the shortcut left the quick-search window shown"

# Closed with the system's close request, the window is gone; the next press makes a new one.
xdotool key ctrl+shift+space
wait_until 300 visible "$quick" || fail "the quick-search window did not come back"
close_window "$quick" || fail "the quick-search window could not be sent a close request"
wait_until 300 bash -c "! xdotool search --name '$quick'" || fail "the closed quick-search window still exists"
kill -0 "$app_pid" 2>/dev/null || fail "closing the quick-search window ended the program"
xdotool key ctrl+shift+space
wait_until 300 visible "$quick" || fail "a press after closing did not create the quick-search window anew"

# Closing the main window ends the program with code 0, even with the quick window shown.
close_window '^Quillo$' || fail "the main window could not be sent a close request"
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
wait_until 300 ended || fail "closing the main window did not end the program within 30 s"
set +e
wait "$app_pid"
code=$?
set -e
[ "$code" = 0 ] || fail "the program ended with code $code after its main window closed"
echo "desktop test ($mode) passed"
