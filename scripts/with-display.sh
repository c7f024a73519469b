#!/usr/bin/env bash
# Runs a command with an X display: the current one if set, otherwise a
# private Xvfb that is stopped afterwards.
set -uo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
fifo=$(mktemp -u); mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r num <"$fifo"; rm -f "$fifo"
export DISPLAY=":$num"
echo "with-display: started Xvfb on :$num for this command; to look at it meanwhile:" \
  "xwd -root -display :$num | convert xwd:- screen.png" >&2
"$@"
rc=$?
kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
exit $rc
