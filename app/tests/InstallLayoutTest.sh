#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the installed program
# finds its libraries, camera modules, Lumenforge and resources relative to itself.
# Usage: InstallLayoutTest.sh <build folder>
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
rm -f "$prefix.log"

fail() { echo "FAIL: $*" >&2; exit 1; }
for file in bin/Glimmerbox lib/libTonalith.so lib/Tonalith.resources/Lumenforge \
            "share/glimmerbox/Bundles/D200 Module.bundle" share/glimmerbox/Acknowledgments.html \
            share/applications/org.glimmerbox.Glimmerbox.desktop \
            share/icons/hicolor/scalable/apps/org.glimmerbox.Glimmerbox.svg; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
[ "$(ls "$prefix/share/glimmerbox/Bundles" | wc -l)" -ge 13 ] || fail "camera modules missing"
grep -q '^Exec=Glimmerbox$' "$prefix/share/applications/org.glimmerbox.Glimmerbox.desktop" \
  || fail "desktop entry does not start Glimmerbox"
if ldd "$prefix/bin/Glimmerbox" | grep -q 'not found'; then
  ldd "$prefix/bin/Glimmerbox" >&2
  fail "the installed program misses a library"
fi

# The installed tool runs: without arguments it explains itself and fails with 1.
status=0
"$prefix/lib/Tonalith.resources/Lumenforge" > /dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "Lumenforge ended with $status"

# The installed program, moved away from the build tree, loads its camera modules
# and keeps running until it is stopped.
home=$prefix/home
mkdir -p "$home"
status=0
HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=offscreen \
  GLIMMERBOX_SIM_CAMERA="model=D200;attach=0" ASAN_OPTIONS=detect_leaks=0 \
  timeout --signal=TERM 6 "$prefix/bin/Glimmerbox" > "$prefix/run.log" 2>&1 || status=$?
if grep -q "Bundle loading failed" "$prefix/run.log"; then
  cat "$prefix/run.log" >&2
  fail "the installed program did not find its camera modules"
fi
[ "$status" -eq 124 ] || { cat "$prefix/run.log" >&2; fail "the installed program ended early ($status)"; }

# Without the simulated camera asked for, it loads the libgphoto2 module (when built) and
# runs with no camera attached.
if [ -e "$build/share/glimmerbox/Bundles/Gphoto Module.bundle" ]; then
  [ -e "$prefix/share/glimmerbox/Bundles/Gphoto Module.bundle" ] \
    || fail "the libgphoto2 camera module is not installed"
  status=0
  env -u GLIMMERBOX_SIM_CAMERA HOME=$home XDG_CONFIG_HOME=$home/.config QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS=detect_leaks=0 \
    timeout --signal=TERM 4 "$prefix/bin/Glimmerbox" > "$prefix/run.log" 2>&1 || status=$?
  if grep -q "Bundle loading failed" "$prefix/run.log"; then
    cat "$prefix/run.log" >&2
    fail "the installed program did not load its libgphoto2 camera module"
  fi
  [ "$status" -eq 124 ] || { cat "$prefix/run.log" >&2; fail "the installed program ended early ($status)"; }
fi
echo "installed layout works"
