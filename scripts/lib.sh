# Shared helpers of the project scripts.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS_CACHE="${TARNO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarno-deps}"
BUILD_DIR="${TARNO_BUILD_DIR:-$ROOT/build}"
export DEPS_CACHE BUILD_DIR ROOT

say() { printf '%s\n' "$*" >&2; }
jobs_count() { nproc 2>/dev/null || echo 2; }

# Starts a private Xvfb and exports its DISPLAY; stopped when the calling script exits.
start_xvfb() {
  local fdfile
  fdfile="$(mktemp)"
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>"$fdfile" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$fdfile" ] && break
    sleep 0.05
  done
  if [ ! -s "$fdfile" ]; then
    say "could not start Xvfb"; rm -f "$fdfile"; return 1
  fi
  export DISPLAY=":$(head -n1 "$fdfile")"
  rm -f "$fdfile"
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
}
