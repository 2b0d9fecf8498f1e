#!/usr/bin/env bash
# Opening projects as a file manager does, on the display of xvfb-run with a
# throw-away home: a first launch with a path opens it; a later launch with a
# path (relative to its own folder) hands it to the running Corvana and ends;
# with unsaved changes the page asks first, and Cancel keeps the project
# while Save stores it and then opens the other; a file that is no project
# leaves the open one in place.
set -u
. "$(dirname "$0")/../support/private-audio.sh"
app=$(realpath "$1")
project=$(realpath "$2")
work=$(mktemp -d)
trap 'kill -KILL -- "-$pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/shows"
chmod 700 "$XDG_RUNTIME_DIR"
for name in Alpha Beta Gamma; do cp "$project" "$work/shows/$name.corv"; done
echo "not a project" >"$work/shows/Broken.corv"
log=$work/app.log
failures=0

fail() {
  echo "FAIL: $1"
  sed 's/^/    /' "$log"
  failures=$((failures + 1))
}

main_window() {
  xwininfo -root -tree | grep '("Corvana" "Corvana")' | grep -v '^ *0x[0-9a-f]* "Corvana"' |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, g, "x"); print g[1], $1 } }' |
    sort -n -r | awk '{ print $2; exit }'
}
title() { xdotool getwindowname "$(main_window)" 2>/dev/null; }
# Waits up to 20 s for the main window's title.
wait_title() { # title what
  for _ in $(seq 1 200); do
    [ "$(title)" = "$1" ] && return 0
    sleep 0.1
  done
  fail "$2: the title is \"$(title)\", not \"$1\""
  return 1
}
# A later launch from the shows folder; it must end at once, with status 0.
launch() { # path
  (cd "$work/shows" && timeout 20 "$app" "$1") >"$work/later.log" 2>&1
  local status=$?
  [ $status -eq 0 ] || fail "the launch with $1 ended with status $status: $(cat "$work/later.log")"
  grep -q "already running; it was asked to open $work/shows/${1##*/}" "$work/later.log" ||
    fail "the launch with $1 did not say it handed the path over: $(cat "$work/later.log")"
}
key() { # keys: to the page, which a click gives them
  xdotool mousemove --window "$(main_window)" 640 400 click 1
  sleep 0.3
  xdotool key "$@"
}

setsid "$app" "$work/shows/Alpha.corv" >"$log" 2>&1 &
pid=$!
for _ in $(seq 1 900); do
  grep -q "the page is connected" "$log" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "the page is connected" "$log" || { fail "the page did not connect"; exit 1; }

wait_title Alpha "a first launch with a path"
launch Beta.corv
wait_title Beta "a later launch with a relative path"

# Master mute (Ctrl+Shift+M) is a change: the next hand-over asks first.
key ctrl+shift+m
wait_title "Beta •" "after switching master mute"
launch "$work/shows/Gamma.corv"
sleep 2
[ "$(title)" = "Beta •" ] || fail "the hand-over did not wait for the unsaved-changes question: \"$(title)\""
xdotool key Escape
sleep 1
[ "$(title)" = "Beta •" ] || fail "Cancel did not keep the project: \"$(title)\""
launch Gamma.corv
sleep 2
# Save has the focus.
xdotool key Return
wait_title Gamma "after Save in the question"
cmp -s "$project" "$work/shows/Beta.corv" && fail "Save did not store Beta"

launch Broken.corv
sleep 2
[ "$(title)" = Gamma ] || fail "a file that is no project replaced the open one: \"$(title)\""
grep -q "asked to open $work/shows/Broken.corv" "$log" || fail "the running Corvana did not get Broken.corv"

kill -TERM "$pid"
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
wait "$pid"
status=$?
[ $status -eq 0 ] || fail "Corvana ended with status $status"
grep -q "JUCE Assertion\|Segmentation" "$log" && fail "the log reports a fault"

[ $failures -eq 0 ] && echo "Projects opened from the command line of a first and of later launches, with the unsaved-changes question."
exit $failures
