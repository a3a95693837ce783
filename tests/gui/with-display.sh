#!/bin/sh
# Runs a command on a display of its own: Xvfb picks a free display number
# itself (so tests running in parallel never collide), openbox manages the
# windows, and a private session bus carries the tray.
set -u
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ ! -s "$dir/display" ]; do
  i=$((i + 1))
  if [ $i -gt 400 ] || ! kill -0 $xvfb 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    kill $xvfb 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$dir/display")"
export DISPLAY
# WebKit's sandbox cannot be set up for root inside a container.
[ "$(id -u)" -eq 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
dbus-run-session -- sh -c '
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  "$@"
  rc=$?
  kill $wm 2>/dev/null
  exit $rc' sh "$@"
rc=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
rm -rf "$dir"
exit $rc
