#!/usr/bin/env bash
# The real `ostrel` (the rel build) at size, measured from outside as the user feels it: on a
# virtual display of its own, signed in to the dev service holding the generated workspace
# (200 tasks per project, 10 comments per task), with a session bus and its keyring as a desktop
# has them. Prints each figure with its target:
# - sign-in -> projects list (the first fill, through the sign-in screen), its ops/s, the
#   resident memory after it and the close after it;
# - cold start -> first window mapped and -> the projects list shown, on the filled profile;
# - a click on a project row -> its board's last change on screen;
# - another member's ten pages of 500 comments pushed through the dev service: how late a card's
#   hover answers the pointer meanwhile, and the resident memory's growth;
# - the window's close -> the process is gone.
#
#   bench/app_at_size.sh [TASKS] [--fresh]
#
# TASKS: 1000, 10000 or 50000 (the default). Build first:
#   cmake --preset rel && cmake --build --preset rel --target ostrel ostrel-dev-service
# Everything stays in build/rel/app-at-size/TASKS/ (OSTREL_APP_AT_SIZE_DIR moves it): the seeded
# service, the service and profile after the first fill (reused by later runs; --fresh fills
# again), this run's copy of both, its screenshots (shots/), its logs and figures.jsonl.
# Needs Xvfb, xdotool, dbus-daemon, gnome-keyring and python3 with python3-xlib and python3-pil
# (scripts/install-deps.sh). OSTREL_APP_AT_SIZE_OLD_STAMPS=1 stamps the pushed comments a day back,
# before the app's start, so that no comment banner shows them: the pages without their banners.
set -euo pipefail
cd "$(dirname "$0")/.."

tasks=50000
fresh=0
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    [0-9]*) tasks="$arg" ;;
    *) echo "usage: bench/app_at_size.sh [TASKS] [--fresh]" >&2; exit 2 ;;
  esac
done

build="$PWD/build/rel"
app="$build/src/host/ostrel"
service="$build/dev_service/ostrel-dev-service"
for program in "$app" "$service"; do
  if [ ! -x "$program" ]; then
    echo "app_at_size: no $program; build it: cmake --preset rel && cmake --build --preset rel --target ostrel ostrel-dev-service" >&2
    exit 2
  fi
done
for tool in Xvfb xdotool dbus-daemon dbus-send gnome-keyring-daemon /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "app_at_size: no $tool (scripts/install-deps.sh)" >&2; exit 2; }
done
/usr/bin/python3 -c 'import Xlib, PIL' 2>/dev/null ||
  { echo "app_at_size: python3-xlib and python3-pil are missing (scripts/install-deps.sh)" >&2; exit 2; }

work="${OSTREL_APP_AT_SIZE_DIR:-$build/app-at-size}/$tasks"
mkdir -p "$work/logs"
figures="$work/figures.jsonl"
: >"$figures"
# The first fill's screenshots (0*) stay with its reused profile.
mkdir -p "$work/shots"
rm -f "$work/shots/$tasks"-[1-9]*.png

# Every process this script starts, ended in reverse order on any exit.
pids=()
stop() {
  local pid="$1"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  pids=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM
forget() { # the pids given are stopped already
  local kept=() pid gone
  for pid in "${pids[@]}"; do
    for gone in "$@"; do [ "$pid" = "$gone" ] && continue 2; done
    kept+=("$pid")
  done
  pids=("${kept[@]}")
}

wait_for() { # TRIES COMMAND...: until the command succeeds, every 0.1 s
  local tries="$1"
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The display, for the whole run.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/logs/display" >"$work/logs/xvfb.log" 2>&1 &
pids+=("$!")
wait_for 100 test -s "$work/logs/display" || { echo "app_at_size: Xvfb did not start" >&2; exit 1; }
display=":$(head -n 1 "$work/logs/display")"
echo "display $display"

# A session bus with the Secret Service on it, the keyring's files in the profile.
bus="" bus_pid="" keyring_pid=""
start_desktop() {
  local profile="$1"
  mkdir -p "$profile/data" "$profile/config" "$profile/cache" "$profile/run"
  chmod 700 "$profile/run"
  dbus-daemon --session --nofork --print-address=1 >"$work/logs/bus" 2>>"$work/logs/bus.err" &
  bus_pid="$!"
  pids+=("$bus_pid")
  wait_for 100 test -s "$work/logs/bus" || { echo "app_at_size: the session bus did not start" >&2; exit 1; }
  bus=$(head -n 1 "$work/logs/bus")
  # Unlocked with the password it reads: a fresh profile gets a login keyring made with it.
  HOME="$profile" XDG_DATA_HOME="$profile/data" XDG_RUNTIME_DIR="$profile/run" DISPLAY="$display" \
    DBUS_SESSION_BUS_ADDRESS="$bus" gnome-keyring-daemon --foreground --unlock --components=secrets \
    <<<"session" >>"$work/logs/keyring.log" 2>&1 &
  keyring_pid="$!"
  pids+=("$keyring_pid")
  secrets_served() {
    dbus-send --bus="$bus" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
  }
  wait_for 200 secrets_served || { echo "app_at_size: gnome-keyring did not start" >&2; exit 1; }
}
stop_desktop() {
  stop "$keyring_pid"
  stop "$bus_pid"
  forget "$keyring_pid" "$bus_pid"
}

url="" service_pid="" service_log=""
start_service() {
  local folder="$1"
  service_log="$work/logs/service-$(basename "$(dirname "$folder")").log"
  : >"$service_log"
  "$service" "$folder" >"$service_log" 2>&1 &
  service_pid="$!"
  pids+=("$service_pid")
  wait_for 300 grep -q '^listening on ' "$service_log" ||
    { echo "app_at_size: the dev service did not start:" >&2; cat "$service_log" >&2; exit 1; }
  url=$(sed -n 's/^listening on //p' "$service_log" | head -n 1)
}
stop_service() {
  stop "$service_pid"
  forget "$service_pid"
}

probe() { # WORK FOLDER PHASE: the helper on the run's profile and service
  local folder="$1/$2" probe_pid
  # In the background, so that a stop of this script reaches it (and its app) at once.
  /usr/bin/python3 -B bench/app_probe.py "$3" "$folder/profile" --tasks "$tasks" --app "$app" \
    --display "$display" --bus "$bus" --service-url "$url" --service-log "$service_log" \
    --service-db "$folder/service/service.db" --shots "$work/shots" --figures "$figures" \
    ${OSTREL_APP_AT_SIZE_OLD_STAMPS:+--old-stamps} &
  probe_pid="$!"
  pids+=("$probe_pid")
  wait "$probe_pid"
  forget "$probe_pid"
}

# The generated workspace in the dev service, seeded once.
if [ ! -f "$work/seeded/done" ]; then
  rm -rf "$work/seeded"
  echo "seeding $tasks tasks ..."
  "$service" "$work/seeded" --seed owner@example.org "$tasks"
  touch "$work/seeded/done"
fi

# The first fill, through the sign-in screen, on a fresh profile; kept with the service as it
# left it for the later runs.
if [ "$fresh" = 1 ] || [ ! -f "$work/filled/done" ]; then
  rm -rf "$work/filling" "$work/filled"
  rm -f "$work/shots/$tasks"-0*.png
  mkdir -p "$work/filling"
  cp -a "$work/seeded" "$work/filling/service"
  rm -f "$work/filling/service/done"
  start_desktop "$work/filling/profile"
  start_service "$work/filling/service"
  echo "first fill of $tasks tasks through the sign-in screen ..."
  probe "$work" filling fill
  stop_service
  stop_desktop
  touch "$work/filling/done"
  mv "$work/filling" "$work/filled"
else
  echo "the first fill's profile is reused (--fresh fills again); its figures are not measured in this run"
fi

# The rest on a copy of the filled profile and service, as a signed-in user's next start finds them.
rm -rf "$work/run"
cp -a "$work/filled" "$work/run"
start_desktop "$work/run/profile"
start_service "$work/run/service"
probe "$work" run measure
stop_service
stop_desktop

echo
echo "figures at $tasks tasks (screenshots in $work/shots):"
/usr/bin/python3 - "$figures" "${OSTREL_APP_AT_SIZE_DIR:-$build/app-at-size}" "$tasks" <<'EOF'
import json, os, sys
figures, root, tasks = sys.argv[1], sys.argv[2], int(sys.argv[3])
for line in open(figures, encoding="utf-8"):
    print("  " + json.loads(line)["text"])
# The cold start's ratios between the sizes, from each size's last run.
def figure(size, prefix):
    path = os.path.join(root, str(size), "figures.jsonl")
    if os.path.exists(path):
        for line in open(path, encoding="utf-8"):
            found = json.loads(line)
            if found["name"].startswith(prefix):
                return found["value"]
for prefix in ("cold start -> first window mapped", "cold start -> projects list shown"):
    small, large = figure(1000, prefix), figure(50000, prefix)
    if small and large:
        print(f"  {prefix}, 50000 / 1000 tasks: {large / small:.2f} (target <= 1.3; each size's last run)")
EOF
