#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (xvfb-run -a, a 1280 x 680 screen). Test runs
# started at the same moment can race for one display number and end up with a server they cannot
# reach; the command then runs only once its server answers, on another server if need be.
set -u

unreachable=125
for attempt in 1 2 3 4 5; do
    xvfb-run -a -s "-screen 0 1280x680x24" \
        bash -c 'xprop -root >/dev/null 2>&1 || exit '$unreachable'; exec "$@"' with-x-server "$@"
    status=$?
    [ "$status" -ne "$unreachable" ] && exit "$status"
    echo "the X server could not be reached, starting another (attempt $attempt)" >&2
done
exit 1
