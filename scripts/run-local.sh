#!/usr/bin/env bash
# Builds the app and opens its window through the real start-up, on data and settings folders
# of its own under build/dev/run-local (the user's own app data stays untouched).
#
# Signed in: with OSTREL_DEV_EMAIL and OSTREL_DEV_TOKEN set (a token of the service that
# OSTREL_API_URL names), the run folder gets that account's sign-in state before the start, so
# the replica opens, its first fill and the sync start and the live socket connects. The token
# is read from the environment, never from the command line, and is kept in the run folder's
# preferences (readable by the user only), where the app finds it when the keychain has none.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev
cmake --build --preset dev --parallel 2 --target ostrel

run_dir="$PWD/build/dev/run-local"
config_dir="$run_dir/config"
settings="$config_dir/Unknown Organization/ostrel.conf"
mkdir -p "$run_dir/data" "$(dirname "$settings")"

if [[ -n "${OSTREL_DEV_EMAIL:-}" && -n "${OSTREL_DEV_TOKEN:-}" ]]; then
  umask 077
  # The account's key as the app forms it: trimmed, lower-case, other characters than a-z, 0-9,
  # ".", "_" and "-" as "_".
  account="$(printf '%s' "$OSTREL_DEV_EMAIL" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9._-]/_/g')"
  {
    echo "[General]"
    echo "ostrel.localMode=true"
    echo "ostrel.replicaAccount=${account}"
    echo "ostrel.auth.token=${OSTREL_DEV_TOKEN}"
  } > "$settings"
fi

export HOME="$run_dir" XDG_DATA_HOME="$run_dir/data" XDG_CONFIG_HOME="$config_dir"
exec build/dev/src/host/ostrel "$@"
