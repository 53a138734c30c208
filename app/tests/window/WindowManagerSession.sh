# Sourced by the tests that run the program under Xvfb with a window manager
# (openbox), driven by xdotool. Needs `app` set; takes the first and last display
# number to try, so that tests running at the same time never share a display.
# Leaves: $work (a private folder, removed at exit with every process in $pids),
# fail() (says why, shows the program's log in $work/app.log, exits 1), placed(),
# focused(), hidden() and DISPLAY.
# Fails the test when Xvfb, openbox or xdotool is missing.
startWindowManager() {
  local first=$1 last=$2 n
  for tool in Xvfb openbox xdotool xprop xwininfo; do
    command -v "$tool" > /dev/null ||
      { echo "FAIL: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
  done

  work=$(mktemp -d)
  pids=()
  trap cleanup EXIT

  # A free display: the lock file of a running server names its number.
  display=
  for n in $(seq "$first" "$last"); do
    [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
  done
  [ -n "$display" ] || fail "no free display from :$first to :$last"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp > /dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  for _ in $(seq 100); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.1; done
  openbox > /dev/null 2>&1 &
  pids+=($!)
  # Ready once it has announced itself on the root window (bounded against a hang).
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q 'window id' && break
    sleep 0.1
  done
}

# Waits until the window manager has framed and placed <window> (bounded against a hang).
placed() {
  for _ in $(seq 300); do
    xprop -id "$1" _NET_FRAME_EXTENTS 2> /dev/null | grep -q '=' && return
    sleep 0.1
  done
  fail "the window manager did not place window $1"
}

# Waits until <window> has the keyboard focus, so that the keys typed next go to it
# (bounded against a hang).
focused() {
  for _ in $(seq 300); do
    [ "$(xdotool getwindowfocus 2> /dev/null)" = "$1" ] && return
    sleep 0.1
  done
  fail "window $1 did not get the keyboard focus"
}

# Waits until <window> is no longer shown (bounded against a hang).
hidden() {
  for _ in $(seq 300); do
    xwininfo -id "$1" 2> /dev/null | grep -q 'IsViewable' || return 0
    sleep 0.1
  done
  fail "window $1 is still shown"
}

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}

fail() {
  echo "FAIL: $*" >&2
  cat "$work/app.log" >&2 || true
  exit 1
}
