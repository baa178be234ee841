# Sourced by the scripts that need root (setup, demo, test). As root as_root returns at
# once; as another user it runs the script again through sudo when sudo is installed,
# and otherwise says in one line what to run as root and exits with 1.
#   as_root [SUDO-OPTION...] -- "$0" "$@"
as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  if command -v sudo >/dev/null 2>&1; then
    exec sudo "${options[@]}" -- "$@"
  fi
  local script command
  script=$(realpath "$1"); shift
  command=$(printf '%q' "$script")
  [ $# -gt 0 ] && command+=$(printf ' %q' "$@")
  echo "$(basename "$script"): needs root, and sudo is not installed; as root, run: $command" >&2
  exit 1
}
