#!/usr/bin/env bash
# Builds the app and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev
cmake --build --preset dev --parallel "$(nproc 2>/dev/null || echo 2)"
exec build/dev/src/host/ostrel "$@"
