#!/usr/bin/env bash
# The program under Xvfb with a window manager (openbox), driven by xdotool, where what
# the window manager does matters: at a scale factor of 2 on a 1600 x 1000 screen the
# window opens inside the screen, in full screen Ctrl+K takes a picture, the preferences
# fit the screen, and an alert opens centred on the window with its title bar on screen.
# Usage: WindowManagerTest.sh <Glimmerbox program>
# Fails when Xvfb, openbox or xdotool is missing.
set -euo pipefail
app=$1
source "$(dirname "$0")/WindowManagerSession.sh"
startWindowManager 150 250

# The program on this display with a private home and the simulated D90. The
# leak check belongs to the unit tests; here the X libraries' own allocations would
# only drown it.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_SCALE_FACTOR=2
export GLIMMERBOX_SIM_CAMERA="model=D90;attach=0.5"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
unset QT_QPA_PLATFORM
mkdir -p "$HOME"
"$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)

main=$(timeout 60 xdotool search --sync --onlyvisible --name '^Glimmerbox$' | head -1)
[ -n "$main" ] || fail "no main window"
placed "$main"

# Inside the screen, frame and all.
eval "$(xdotool getwindowgeometry --shell "$main")"
echo "window at $X,$Y size ${WIDTH}x$HEIGHT"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] || fail "window starts off screen at $X,$Y"
[ $((X + WIDTH)) -le 1600 ] && [ $((Y + HEIGHT)) -le 1000 ] \
  || fail "window ${WIDTH}x$HEIGHT at $X,$Y does not fit the 1600x1000 screen"

# Full screen, then Ctrl+K there.
xdotool windowactivate --sync "$main" 2> /dev/null || true
focused "$main"
xdotool key F11
# The full-screen view is a window of its own: wait for it to be the active one.
full=$main
for _ in $(seq 300); do
  full=$(xdotool getactivewindow 2> /dev/null || echo "$main")
  [ "$full" != "$main" ] && break
  sleep 0.1
done
[ "$full" != "$main" ] || fail "F11 did not go full screen"
# Ctrl+K takes a picture once the camera has attached: pressed again each second until
# one is saved (bounded against a hang).
pictures=$HOME/Pictures/Glimmerbox
for _ in $(seq 60); do
  xdotool key ctrl+k
  for _ in $(seq 10); do
    [ -n "$(ls -A "$pictures" 2> /dev/null)" ] && break 2
    sleep 0.1
  done
done
[ -n "$(ls -A "$pictures" 2> /dev/null)" ] || fail "Ctrl+K in full screen took no picture"
xdotool key F11
hidden "$full"

# The preferences, 899 pixels wide at least, were cut at scale 2.
xdotool windowactivate --sync "$main" 2> /dev/null || true
focused "$main"
xdotool key ctrl+comma
preferences=$(timeout 30 xdotool search --sync --onlyvisible --name '^Preferences$' | head -1)
[ -n "$preferences" ] || fail "no preferences"
placed "$preferences"
inside_screen() { # <window> <what>
  eval "$(xdotool getwindowgeometry --shell "$1")"
  echo "$2 at $X,$Y size ${WIDTH}x$HEIGHT"
  # X and Y are the window's own corner: its title bar lies above it.
  [ "$X" -ge 0 ] && [ "$Y" -ge 16 ] || fail "$2 at $X,$Y: its title bar is off screen"
  [ $((X + WIDTH)) -le 1600 ] && [ $((Y + HEIGHT)) -le 1000 ] \
    || fail "$2 ${WIDTH}x$HEIGHT at $X,$Y does not fit the 1600x1000 screen"
}
inside_screen "$preferences" "preferences"
xdotool key Escape
hidden "$preferences"

quit() {
  xdotool key ctrl+q
  for _ in $(seq 300); do kill -0 "$app_pid" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2> /dev/null && fail "the program did not quit"
  wait "$app_pid" || fail "the program ended with $?"
}
xdotool windowactivate --sync "$main" 2> /dev/null || true
focused "$main"
quit

# Again with a save folder nobody can write into (a plain file): Ctrl+K gives an alert,
# which sat in the screen's corner with its title bar off screen.
mkdir -p "$HOME/.config/Glimmerbox"
: > "$work/blocked"
printf '[General]\nSaveFolder=%s\n' "$work/blocked" > "$HOME/.config/Glimmerbox/Glimmerbox.conf"
"$app" > "$work/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
main=$(timeout 60 xdotool search --sync --onlyvisible --name '^Glimmerbox$' | head -1)
[ -n "$main" ] || fail "no main window the second time"
placed "$main"
# Ctrl+K again until the camera has attached and the alert opens (bounded against a hang).
alert=
for _ in $(seq 12); do
  xdotool windowactivate --sync "$main" 2> /dev/null || true
  xdotool key ctrl+k
  alert=$(timeout 5 xdotool search --sync --onlyvisible --name '^The picture could not be saved' \
    | head -1) || true
  [ -n "$alert" ] && break
done
[ -n "$alert" ] || fail "no alert for the picture that could not be saved"
placed "$alert"
inside_screen "$alert" "alert"
alert_x=$X alert_w=$WIDTH
eval "$(xdotool getwindowgeometry --shell "$main")"
centre=$((X + WIDTH / 2)) alert_centre=$((alert_x + alert_w / 2))
[ $((centre - alert_centre)) -le 40 ] && [ $((alert_centre - centre)) -le 40 ] \
  || fail "alert centred at $alert_centre, the window at $centre"
for _ in $(seq 300); do
  [ -n "$(ls -A "$HOME/.local/share/Glimmerbox/Unsaved" 2> /dev/null)" ] && break
  sleep 0.1
done
[ -n "$(ls -A "$HOME/.local/share/Glimmerbox/Unsaved" 2> /dev/null)" ] \
  || fail "the picture was not rescued"
xdotool windowactivate --sync "$alert" 2> /dev/null || true
xdotool key Return
hidden "$alert"
xdotool windowactivate --sync "$main" 2> /dev/null || true
focused "$main"
quit
echo "PASS"
