#!/bin/sh
# Creates the wine prefix of the Windows host's tests once per build folder
# (WINEPREFIX) and home (HOME, where wine makes its folders); a prefix
# left half made by an interrupted run, or made for another home, is made anew.
set -eu
ready="$WINEPREFIX/.ostrel-ready"
[ -f "$ready" ] && [ "$(cat "$ready")" = "$HOME" ] && exit 0
rm -rf "$WINEPREFIX"
mkdir -p "$HOME"
wineboot --init
# Unmanaged windows: without a window manager wine would wait two seconds
# for each window to be withdrawn when it is hidden or destroyed.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
wineserver -w
echo "$HOME" > "$ready"
