#!/usr/bin/env bash
# Runs Corvana on the display of xvfb-run and writes
# pictures of the main window with its menu bar and of open menus into the
# given folder: app-main-window.png, app-menu-file.png, app-menu-view.png and,
# with minimize-to-tray on and trayer as the tray, app-tray-menu.png.
# Fails when the page does not come up, a menu does not open, or the tray icon
# is not docked whole.
set -u
# Apart from the machine's audio configuration: no device opens.
. "$(dirname "$0")/../../support/private-audio.sh"
app=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d)
# Its own runtime folder too: one Corvana runs per user and runtime folder, and
# a Corvana the developer has open must not answer for this one.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
log=$work/app.log
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$XDG_CONFIG_HOME/Halvorn"
cat >"$XDG_CONFIG_HOME/Halvorn/Corvana.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="minimizeToTray" val="1"/>
</PROPERTIES>
XML
trayer --edge top --align right --widthtype request --height 32 --SetDockType false >/dev/null 2>&1 &
pids+=($!)
sleep 1

"$app" >"$log" 2>&1 &
app_pid=$!
pids+=($app_pid)
for _ in $(seq 1 900); do
  grep -q "the page is connected" "$log" && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "the page is connected" "$log"; then
  echo "FAIL: the page did not come up"
  cat "$log"
  exit 1
fi
# The first drawing of the canvas after the state arrives.
sleep 3

window=$(xdotool search --name "Untitled" | head -1)
if [ -z "$window" ]; then
  echo "FAIL: no main window titled Untitled"
  exit 1
fi
import -window root "$out/app-main-window.png"

# The menu bar is the top strip of the window: File at its left, View third.
failures=0
open_menu() { # name, then where to click as xdotool mousemove takes it
  local name=$1
  shift
  local before after
  before=$(xdotool search --onlyvisible --class "" 2>/dev/null | wc -l)
  xdotool mousemove "$@" click 1
  # The menu is a window of its own; wait for it, then for its first drawing.
  for _ in $(seq 1 50); do
    after=$(xdotool search --onlyvisible --class "" 2>/dev/null | wc -l)
    [ "$after" -gt "$before" ] && break
    sleep 0.1
  done
  if [ "$after" -le "$before" ]; then
    echo "FAIL: the $name menu did not open"
    failures=$((failures + 1))
  fi
  sleep 0.5
  import -window root "$out/app-$name.png"
  xdotool key Escape
  sleep 0.5
}
open_menu menu-file --window "$window" 20 12
open_menu menu-view --window "$window" 120 12

# The tray icon: the tray's only docked window, as wide as the icon asks.
# Under load the tray may still be laying out its new socket; give it time.
for _ in $(seq 1 50); do
  icon=$(xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { panel = 1; next } panel && /0x[0-9a-f]+ .*[0-9]+x[0-9]+\+/ { print; exit }')
  geometry=$(echo "$icon" | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*  +[0-9-]*+[0-9-]*' | head -1)
  size=${geometry%%+*}
  width=${size%x*}
  [ -n "$geometry" ] && [ "$width" -ge 22 ] && break
  sleep 0.1
done
absolute=${geometry##* }
absolute=${absolute#+}
if [ -z "$geometry" ] || [ "$width" -lt 22 ]; then
  echo "FAIL: the tray icon is not docked whole: ${icon:-no docked window}"
  failures=$((failures + 1))
else
  # The main window leaves the screen's top-right corner, where the tray sits, free.
  ax=${absolute%%+*}
  ay=${absolute##*+}
  open_menu tray-menu $((ax + width / 2)) $((ay + 12))
fi

kill -TERM "$app_pid"
wait "$app_pid"
status=$?
[ $status -eq 0 ] || { echo "FAIL: exit status $status"; failures=$((failures + 1)); }
[ $failures -eq 0 ] && echo "Screenshots of the main window and its menus written to $out."
exit $failures
