#!/bin/sh
# Runs a Windows test program under wine on a virtual screen large enough for
# a 1920 x 1080 window, then ends the wine session: its desktop process is
# bound to this screen, so the next test must start a session of its own.
xvfb-run -a -s "-screen 0 2560x1440x24" wine "$@"
status=$?
wineserver -k 2>/dev/null
exit $status
