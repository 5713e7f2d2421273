#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-httpserver-dev qcoro-qt6-dev qtkeychain-qt6-dev
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-layouts qml6-module-qtquick-templates
  qml6-module-qtquick-dialogs qml6-module-qtqml-workerscript
  qml6-module-qt-labs-folderlistmodel
  qt6-translations-l10n
  libqt6opengl6-dev libgl-dev
  libsqlite3-dev nlohmann-json3-dev libmd4c-dev libssl-dev
  fonts-dejavu-core fonts-noto-color-emoji tzdata
  libgtest-dev libgmock-dev libbenchmark-dev
  # The exit's test runs the app in a desktop session of its own: a session bus with the
  # Secret Service on it, and a virtual display whose window it closes over X11.
  dbus-daemon dbus-bin gnome-keyring libxcb1-dev
  # bench/app_at_size.sh drives the real app on a virtual display and reads its pixels.
  xdotool python3 python3-xlib python3-pil
)

# The MCP SDK check runs on Node (>= 18) with npm. A Node that is already installed brings its
# own npm, which Debian's npm package would conflict with.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# The Windows host: mingw-w64 builds it, wine runs its tests on a virtual
# screen, GoogleTest's sources are built for Windows. Without recommends,
# wine (for wine64) and xauth (for xvfb) must be named.
packages+=(
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 xvfb xauth googletest
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
