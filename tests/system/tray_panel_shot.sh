#!/bin/bash
# Screenshots of the tray in a real panel: Xvfb, openbox and xfce4-panel (whose status tray hosts
# StatusNotifierItems) in a session bus of their own, the built executable with a fresh home. The
# pictures go to build/test-artifacts/system/: the panel with the clip, the menu open, and the
# "Recent Clips" submenu. The icon's place is that of xfce4-panel's default layout at 1024 x 600.
#   tests/system/tray_panel_shot.sh
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
OUT="$ROOT/build/test-artifacts/system"
mkdir -p "$OUT"
if [ -z "${TARNO_PANEL_INNER:-}" ]; then
  exec env TARNO_PANEL_INNER=1 dbus-run-session -- "$0" "$@"
fi
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
Xvfb :58 -screen 0 1024x600x24 -nolisten tcp -noreset >/dev/null 2>&1 &
for _ in $(seq 50); do xdpyinfo -display :58 >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=:58 NO_AT_BRIDGE=1 HOME="$work" XDG_DATA_HOME="$work/share" XDG_CACHE_HOME="$work/cache"
openbox --sm-disable >/dev/null 2>&1 &
xfce4-panel >"$work/panel.log" 2>&1 &
sleep 3
"$ROOT/build/tarno" >"$work/tarno.log" 2>&1 &
for _ in $(seq 100); do grep -q "application started" "$work/tarno.log" && break; sleep 0.1; done
sleep 2
import -window root -crop 1024x40+0+0 "$OUT/tray-panel.png"
xdotool mousemove 897 13 click 3
sleep 1.5
import -window root -crop 624x360+400+0 "$OUT/tray-panel-menu.png"
xdotool mousemove 780 168
sleep 1.5
import -window root -crop 824x460+200+0 "$OUT/tray-panel-recent.png"
xdotool key Escape
echo "screenshots in $OUT"
