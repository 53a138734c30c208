#!/usr/bin/env bash
# The program under Xvfb with a window manager (openbox), driven by xdotool, where what
# the window manager does matters: at a scale factor of 2 on a 1600 x 1000 screen the
# window opens inside the screen, and in full screen Ctrl+K takes a picture.
# Usage: WindowManagerTest.sh <Glimmerbox program>
# Skips (77) when Xvfb, openbox or xdotool is missing.
set -euo pipefail
app=$1
for tool in Xvfb openbox xdotool; do
  command -v "$tool" > /dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}

# A free display: the lock file of a running server names its number.
for n in $(seq 150 250); do
  [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
openbox > /dev/null 2>&1 &
pids+=($!)
sleep 1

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
sleep 3   # placed by the window manager; the camera attaches

# Inside the screen, frame and all.
eval "$(xdotool getwindowgeometry --shell "$main")"
echo "window at $X,$Y size ${WIDTH}x$HEIGHT"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] || fail "window starts off screen at $X,$Y"
[ $((X + WIDTH)) -le 1600 ] && [ $((Y + HEIGHT)) -le 1000 ] \
  || fail "window ${WIDTH}x$HEIGHT at $X,$Y does not fit the 1600x1000 screen"

# Full screen, then Ctrl+K there.
xdotool windowactivate --sync "$main" 2> /dev/null || true
sleep 0.5
xdotool key F11
sleep 2
full=$(xdotool getactivewindow)
[ "$full" != "$main" ] || fail "F11 did not go full screen"
xdotool key ctrl+k
pictures=$HOME/Pictures/Glimmerbox
for _ in $(seq 200); do
  [ -n "$(ls -A "$pictures" 2> /dev/null)" ] && break
  sleep 0.1
done
[ -n "$(ls -A "$pictures" 2> /dev/null)" ] || fail "Ctrl+K in full screen took no picture"
xdotool key F11
sleep 1
xdotool key ctrl+q
for _ in $(seq 100); do kill -0 "$app_pid" 2> /dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2> /dev/null && fail "the program did not quit"
wait "$app_pid" || fail "the program ended with $?"
echo "PASS"
