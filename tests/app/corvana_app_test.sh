#!/usr/bin/env bash
# Runs the Corvana application on the display of xvfb-run: its main window's
# page must load, connect and read the state; then Ctrl-C to the process group
# (a terminal) and SIGTERM to the application alone (logout, kill) must each
# quit it with status 0, no assertion and no web view helper left behind. When
# the web view's helper process dies, the page comes back in a new one and the
# application still quits as cleanly. Ctrl+Q in the page and File > Quit quit
# as cleanly, also with "Minimize to system tray" on.
set -u
# Apart from the machine's audio configuration: no device opens.
. "$(dirname "$0")/../support/private-audio.sh"
app=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Settings and WebKit's caches stay out of the user's home.
# Its own runtime folder too: one Corvana runs per user and runtime folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
failures=0

fail() {
  echo "FAIL ($1): $2"
  sed 's/^/    /' "$log"
  failures=$((failures + 1))
}

helpers_of() {
  for p in $(pgrep -f -- "--juce-gtkwebkitfork-child"); do
    [ "$(tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | head -1)" = "$app" ] && echo "$p"
  done
}

# The main window: the widest of ours (the tray icon's is small); the web
# view's own windows are all called Corvana.
main_window() {
  xwininfo -root -tree | grep '("Corvana" "Corvana")' | grep -v '^ *0x[0-9a-f]* "Corvana"' |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, "x"); print g[1], $1 } }' |
    sort -n -r | awk '{ print $2; exit }'
}
settings=$XDG_CONFIG_HOME/Halvorn/Corvana.settings

for mode in group-interrupt terminate helper-killed quit-key quit-menu; do
  log=$work/$mode.log
  if [ $mode = quit-key ]; then
    # Closing would only hide the windows now: Quit must still quit.
    mkdir -p "$(dirname "$settings")"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="minimizeToTray" val="1"/>\n</PROPERTIES>\n' >"$settings"
  fi
  setsid "$app" >"$log" 2>&1 &
  pid=$!
  ready=0
  for _ in $(seq 1 900); do
    if grep -q "the page is connected" "$log"; then
      ready=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ $ready -ne 1 ]; then
    fail $mode "the page did not connect and read the state"
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    continue
  fi
  grep "the page is connected" "$log"

  if [ $mode = helper-killed ]; then
    kill -KILL $(helpers_of)
    for _ in $(seq 1 200); do
      grep -q "the page is back" "$log" && break
      sleep 0.1
    done
    grep -q "the page is back" "$log" || fail $mode "the page did not come back in a new web view"
  fi

  if [ $mode = quit-key ]; then
    # A click on the page gives the web view the keys.
    sleep 2
    xdotool mousemove --window "$(main_window)" 640 400 click 1
    sleep 0.5
    xdotool key ctrl+q
  elif [ $mode = quit-menu ]; then
    # The window opens larger than this screen, its menu bar above the top:
    # moved into view, File at the left; Up from the top picks its last item.
    sleep 2
    xdotool windowmove "$(main_window)" 0 0
    sleep 0.5
    xdotool mousemove --window "$(main_window)" 20 12 click 1
    sleep 1
    xdotool key Up Return
  elif [ $mode = group-interrupt ]; then
    kill -INT -- "-$pid"
  else
    kill -TERM "$pid"
  fi
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    # On a busy machine the web view can take the focus after the key went:
    # the key is pressed once more, which a quit already under way ignores.
    if [ $mode = quit-key ] && [ $i -eq 80 ]; then
      xdotool mousemove --window "$(main_window)" 640 400 click 1 2>/dev/null
      sleep 0.5
      xdotool key ctrl+q
    fi
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail $mode "still running 20 s after the signal or Quit"
    # Where it waits, for whoever reads the failure.
    gdb -batch -p "$pid" -ex "thread apply all bt 12" 2>/dev/null | grep -E "^(Thread|#)" | head -60 | sed 's/^/    /'
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  [ $status -eq 0 ] || fail $mode "exit status $status"
  if grep -q "JUCE Assertion\|Segmentation\|AddressSanitizer" "$log"; then
    fail $mode "the log reports a fault"
  fi
  sleep 1
  left=$(helpers_of)
  if [ -n "$left" ]; then
    fail $mode "web view helpers still running: $left"
    kill -KILL $left 2>/dev/null
  fi
done

[ $failures -eq 0 ] && echo "Corvana started, showed its page and quit cleanly five times: by signals, after its web view's helper died, by Ctrl+Q and by File > Quit."
exit $failures
