#!/usr/bin/env bash
# Quitting while a series' sheet is open, under Xvfb with a window manager (openbox),
# driven by xdotool as a photographer would: Ctrl+Q in the interval sheet, and the main
# window's close button while a bracketing series waits between two shots. Both were
# ignored. The program must end by itself (bounded here only against a hang), with
# every picture the camera took in the save folder and nothing left in its temporary
# folder.
# Usage: SeriesQuitTest.sh <Glimmerbox program>
# Fails when Xvfb, openbox or xdotool is missing.
set -euo pipefail
app=$1
source "$(dirname "$0")/WindowManagerSession.sh"
# Displays apart from those of WindowManagerTest.sh, which may run at the same time.
startWindowManager 260 360

export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TMPDIR=$work/tmp
export XDG_RUNTIME_DIR=$work/runtime
export GLIMMERBOX_SIM_CAMERA="model=D90;attach=0.5"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
unset QT_QPA_PLATFORM
pictures=$HOME/Pictures/Glimmerbox

# The files in the program's and its compositor's temporary folders but their locks: in the
# user's cache folder, or in $TMPDIR when that cannot be used.
temporary_files() {
  find "$HOME/.cache/org.glimmerbox.Glimmerbox" "$HOME/.cache/Tonalith.framework" "$TMPDIR" \
    -type f ! -name '.lock' 2> /dev/null || true
}

# Waits until the series' first shot is kept for the merge in the program's temporary
# folder (bounded against a hang).
kept_for_merge() {
  for _ in $(seq 300); do
    [ -n "$(temporary_files)" ] && return
    sleep 0.1
  done
  fail "no shot was kept for the merge"
}

# One run: starts the program with `settings`, opens a sheet with the keys `open`, waits
# until `shots` pictures are saved, then quits with `how` (a shell command).
run() {
  local name=$1 settings=$2 open=$3 shots=$4 how=$5
  echo "== $name"
  rm -rf "$HOME" "$TMPDIR"
  mkdir -p "$HOME/.config/Glimmerbox" "$TMPDIR" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf '[General]\n%s\n' "$settings" > "$HOME/.config/Glimmerbox/Glimmerbox.conf"
  "$app" > "$work/app.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  main=$(timeout 60 xdotool search --sync --onlyvisible --name '^Glimmerbox$' | head -1)
  [ -n "$main" ] || fail "$name: no main window"
  # The keys open the sheet once the camera has attached: asked again each second until
  # a sheet is the active window (bounded against a hang).
  for _ in $(seq 60); do
    xdotool windowactivate --sync "$main" 2> /dev/null || true
    xdotool key $open
    for _ in $(seq 10); do
      [ "$(xdotool getactivewindow getwindowname 2> /dev/null)" != "Glimmerbox" ] && break 2
      sleep 0.1
    done
  done
  xdotool key Return
  for _ in $(seq 600); do
    [ "$(ls "$pictures" 2> /dev/null | wc -l)" -ge "$shots" ] && break
    sleep 0.1
  done
  [ "$(ls "$pictures" 2> /dev/null | wc -l)" -ge "$shots" ] || fail "$name: no picture taken"
  sheet=$(xdotool getactivewindow getwindowname)
  [ "$sheet" != "Glimmerbox" ] || fail "$name: no sheet is open"
  echo "sheet \"$sheet\" open, quitting"
  eval "$how"
  for _ in $(seq 300); do kill -0 "$app_pid" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2> /dev/null && fail "$name: the program did not quit"
  wait "$app_pid" || fail "$name: the program ended with $?"
  left=$(temporary_files | wc -l)
  [ "$left" -eq 0 ] || { temporary_files; fail "$name: $left files left in the temporary folder"; }
  echo "$(ls "$pictures" | wc -l) pictures saved: $(ls "$pictures" | tr '\n' ' ')"
}

run "Ctrl+Q in the interval sheet" "IntervalSeconds=2" ctrl+shift+i 1 "xdotool key ctrl+q"

# The close button sits at the right end of the title bar above the window.
close_button='eval "$(xdotool getwindowgeometry --shell "$main")";
  xdotool mousemove $((X + WIDTH - 12)) $((Y - 30)) click 1'
run "close button during a bracketing pause" \
  "BracketingDelay=10
BracketingStep=0
BracketingFrom=1/30 sec
BracketingTo=1/125 sec" ctrl+b 1 "$close_button"
# The series waited five seconds before its second shot: it was stopped there.
[ "$(ls "$pictures" | wc -l)" -eq 1 ] || fail "the bracketing series went on after the close"

# Shots kept only for the merge wait in the temporary folder: quitting moves them to
# the save folder.
run "Ctrl+Q during a bracketing pause, shots kept for the merge" \
  "BracketingDelay=10
BracketingStep=0
BracketingFrom=1/30 sec
BracketingTo=1/125 sec
CreateHighDynamicRangeImage=true
DeleteOriginalFiles=true" ctrl+b 0 "kept_for_merge; xdotool key ctrl+q"
[ "$(ls "$pictures" | wc -l)" -eq 1 ] || fail "the shot kept for the merge was not saved"
echo "PASS"
