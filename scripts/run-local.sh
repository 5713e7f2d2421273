#!/usr/bin/env bash
# Builds the app and starts it on this machine, with its own data and configuration folders
# under the build folder. Unless OSTREL_API_URL is set, a local dev service stands in for the
# service: it prints every sign-in code on this console and keeps its accounts under the build
# folder too.
#
#   scripts/run-local.sh [RUN] [app arguments...]
#
# RUN names this run's folders (letters, digits, "-" and "_"): two runs with two names are two
# people, or two devices of one person, side by side. The first run starts the dev service and
# stops it when its app exits; a later run uses the one that is running.
set -euo pipefail
cd "$(dirname "$0")/.."

run=""
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  run="$1"
  shift
  if ! [[ "$run" =~ ^[A-Za-z0-9_-]+$ ]]; then
    echo "run-local: a run name holds only letters, digits, \"-\" and \"_\": $run" >&2
    exit 2
  fi
fi

build="$PWD/build/dev"
local_dir="$build/run-local"
service_dir="$local_dir/service"
service_log="$local_dir/dev-service.log"
service_url_file="$local_dir/dev-service.url"

# The URL of a dev service that answers on it, or nothing.
running_service() {
  [ -f "$service_url_file" ] || return 0
  local url port
  url=$(cat "$service_url_file")
  port="${url##*:}"
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "$url"
  fi
}

url=""
if [ -z "${OSTREL_API_URL+set}" ]; then
  url=$(running_service)
fi

cmake --preset dev >/dev/null
# Only what this script runs: the app and the dev service, not the tests and benchmarks.
cmake --build --preset dev --parallel "$(nproc 2>/dev/null || echo 2)" --target ostrel ostrel-dev-service

# The unnamed run keeps the folders of earlier builds.
run_dir="$local_dir${run:+/runs/$run}"
mkdir -p "$run_dir/data" "$run_dir/config"
export XDG_DATA_HOME="$run_dir/data"
export XDG_CONFIG_HOME="$run_dir/config"
# Bots look for their folders under the home folder: keep the user's own out of this run.
export HOME="$run_dir"

pids=()
stop_helpers() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${started_service:-}" ]; then rm -f "$service_url_file"; fi
}
trap stop_helpers EXIT

if [ -z "${OSTREL_API_URL+set}" ]; then
  if [ -n "$url" ]; then
    echo "run-local: using the dev service at $url; its sign-in codes show in the console that started it and in $service_log"
  else
    "$build/dev_service/ostrel-dev-service" "$service_dir" >"$service_log" 2>&1 &
    pids+=("$!")
    started_service=1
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
    echo "$url" >"$service_url_file"
    # The codes it issues show here while the app runs.
    tail -n +1 -f "$service_log" &
    pids+=("$!")
  fi
  export OSTREL_API_URL="$url"
fi

"$build/src/host/ostrel" "$@"
