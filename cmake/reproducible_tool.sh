#!/usr/bin/env bash
# Runs a build tool with a fixed hash seed and without address randomisation. The QML compiler
# orders what it writes by hashes and addresses; output that differs from one run to the next
# misses the compiler cache on every build. Its addresses also follow the lengths of the paths it
# is given and reads from its resource files, so it sees the checkout through an alias of fixed
# length (a link in the user's cache folder) and runs from /: clones at different paths then get
# the same output. Where the personality cannot be set (some containers forbid it) or the alias
# cannot be made, the tool runs as it is.
export QT_HASH_SEED=0

run() {
  local arch
  arch=$(uname -m)
  if setarch "$arch" -R true 2>/dev/null; then
    setarch "$arch" -R "$@"
  else
    "$@"
  fi
}

case "$1" in
*/qmlcachegen) ;;
*)
  run "$@"
  exit
  ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd -P)
aliases=${XDG_CACHE_HOME:-${HOME:-}/.cache}/ostrel-qml-paths
link=$aliases/$(printf '%s' "$root" | sha256sum | cut -c1-16)
if [ -z "${HOME:-}${XDG_CACHE_HOME:-}" ] || ! mkdir -p "$aliases"; then
  run "$@"
  exit
fi
if [ "$(readlink "$link")" != "$root" ]; then
  # Made under a fresh name and renamed over, so that parallel runs never see a half-made link.
  fresh=$(mktemp -u "$link.XXXXXXXX")
  if ! ln -s "$root" "$fresh" || ! mv -T "$fresh" "$link"; then
    rm -f "$fresh"
    run "$@"
    exit
  fi
fi

escape_pattern() { printf '%s' "$1" | sed 's/[][\.*^$#]/\\&/g'; }
escape_replacement() { printf '%s' "$1" | sed 's/[\&#]/\\&/g'; }
from=$(escape_pattern "$root/")
to=$(escape_replacement "$link/")

args=()
copies=()
trap 'rm -f "${copies[@]}"' EXIT
for arg in "$@"; do
  case "$arg" in
  "$root"/*) arg=$link${arg#"$root"} ;;
  esac
  case "$arg" in
  *.qrc)
    copy=$(mktemp --suffix=.qrc "$aliases/XXXXXXXXXXXX") || exit
    copies+=("$copy")
    sed "s#>$from#>$to#g" "$arg" >"$copy" || exit
    arg=$copy
    ;;
  esac
  args+=("$arg")
done

# Every path Qt's build rules pass to the compiler is absolute, so / is a working folder of fixed
# length that changes none of them.
(cd / && run "${args[@]}")
