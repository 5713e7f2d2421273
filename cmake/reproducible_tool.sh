#!/bin/sh
# Runs a build tool with a fixed hash seed and without address randomisation. The QML compiler
# orders what it writes by hashes and addresses; output that differs from one run to the next
# misses the compiler cache on every build. Where the personality cannot be set (some
# containers forbid it), the tool runs as it is.
export QT_HASH_SEED=0
arch=$(uname -m)
if setarch "$arch" -R true 2>/dev/null; then
  exec setarch "$arch" -R "$@"
fi
exec "$@"
