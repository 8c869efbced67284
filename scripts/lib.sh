# Shared helpers of the project scripts.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS_CACHE="${TARNO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarno-deps}"
BUILD_DIR="${TARNO_BUILD_DIR:-$ROOT/build}"
export DEPS_CACHE BUILD_DIR ROOT

say() { printf '%s\n' "$*" >&2; }
# TARNO_JOBS caps parallel compiles where several builds share one machine.
jobs_count() { echo "${TARNO_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Compiles are cached outside the clone, so a fresh clone or a second work tree reuses them.
# Paths under the clone are hashed relative to it and the build folder is not hashed. A script
# that installs ccache itself (through scripts/bootstrap) calls this again afterwards: on a fresh
# machine ccache is missing when this file is first read.
use_ccache() {
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarno-ccache}"
    export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
    CCACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  else
    CCACHE_LAUNCHER=()
  fi
}
use_ccache

# Starts a private Xvfb and exports its DISPLAY; stopped when the calling script exits.
start_xvfb() {
  local fdfile
  fdfile="$(mktemp)"
  Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp -noreset 9>"$fdfile" >/dev/null 2>&1 &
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
