#!/usr/bin/env bash
# Runs a command inside the current X session with openbox managing its windows, as on a desktop:
# starts openbox, waits until it has taken over the screen, runs the command and stops openbox.
set -u

# Debian's own configuration (click to focus), and a home of its own so nothing is written to the
# user's folders.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home openbox --sm-disable --config-file /etc/xdg/openbox/rc.xml >"$home/openbox.log" 2>&1 &
manager=$!

managed() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }

# Patient: on a loaded machine openbox can take many seconds to take over the screen.
deadline=$((SECONDS + 60))
until managed; do
    if ! kill -0 "$manager" 2>/dev/null || ((SECONDS >= deadline)); then
        echo "openbox did not start:" >&2
        cat "$home/openbox.log" >&2
        kill "$manager" 2>/dev/null
        # The X server's own "unreachable" (with-x-server.sh): a server that went away under us
        # gets the run another one.
        exit 125
    fi
    sleep 0.05
done

"$@"
status=$?

kill "$manager" 2>/dev/null
wait "$manager" 2>/dev/null
exit $status
