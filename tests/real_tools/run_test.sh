#!/bin/sh
# Runs one real-tool test program: as root, claude refuses to skip its permission prompts, so
# "--unprivileged" runs the program as the user nobody (65534) instead, with no groups. The
# program then writes only below the temporary folder, which that user may.
if [ "$1" = "--unprivileged" ]; then
  shift
  if [ "$(id -u)" = 0 ]; then
    exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
  fi
fi
exec "$@"
