#!/usr/bin/env bash
# Builds the app and starts it on this machine, with its own data and configuration folders
# under the build folder. Unless OSTREL_API_URL is set, a local dev service stands in for the
# service: it prints every sign-in code on this console, keeps its accounts under the build
# folder too, and is stopped when the app exits.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev
# Only what this script runs: the app and the dev service, not the tests and benchmarks.
cmake --build --preset dev --parallel "$(nproc 2>/dev/null || echo 2)" --target ostrel ostrel-dev-service

build="$PWD/build/dev"
local_dir="$build/run-local"
mkdir -p "$local_dir/data" "$local_dir/config"
export XDG_DATA_HOME="$local_dir/data"
export XDG_CONFIG_HOME="$local_dir/config"
# Bots look for their folders under the home folder: keep the user's own out of this run.
export HOME="$local_dir"

pids=()
stop_helpers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_helpers EXIT

if [ -z "${OSTREL_API_URL+set}" ]; then
  service_log="$local_dir/dev-service.log"
  "$build/tests/fakes/ostrel-dev-service" "$local_dir/service" >"$service_log" 2>&1 &
  pids+=("$!")
  url=""
  for _ in $(seq 100); do
    url=$(sed -n 's/^listening on //p' "$service_log" | head -n 1)
    [ -n "$url" ] && break
    kill -0 "${pids[0]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "run-local: the dev service did not start:" >&2
    cat "$service_log" >&2
    exit 1
  fi
  # The codes it issues show here while the app runs.
  tail -n +1 -f "$service_log" &
  pids+=("$!")
  export OSTREL_API_URL="$url"
fi

"$build/src/host/ostrel" "$@"
