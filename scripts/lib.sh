# Shared helpers of the project scripts.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS_CACHE="${TARNO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarno-deps}"
BUILD_DIR="${TARNO_BUILD_DIR:-$ROOT/build}"
export DEPS_CACHE BUILD_DIR ROOT

say() { printf '%s\n' "$*" >&2; }
jobs_count() { nproc 2>/dev/null || echo 2; }
