#!/usr/bin/env bash
# Starts and stops the Corvana application on the display of xvfb-run with a
# throw-away home, and checks what each start restores from the settings file:
# first start, orderly quit, kill -9, an empty recovery copy, the legacy file,
# a broken stored project, a stored Computer Audio input (and quitting it
# through the page's confirmation), the display going away; one instance per
# user; SIGTERM writes the settings.
set -u
# Apart from the machine's audio configuration, with a /dev/shm of its own.
. "$(dirname "$0")/../support/private-audio.sh"
with_private_shm "$0" "$@"
app=$1
work=$(mktemp -d)
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data \
  XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
settings=$XDG_CONFIG_HOME/Halvorn/Corvana.settings
legacy=$XDG_CONFIG_HOME/Halvorn/Lumetra.settings
failures=0
passes=0
pid=
log=

check() { # what, condition...
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAIL ($scenario): $what"
    [ -n "$log" ] && [ -f "$log" ] && sed 's/^/    /' "$log" | grep -v "jack\|Jack\|ALSA"
    failures=$((failures + 1))
  fi
}

# Reads or writes one key of a settings file (JUCE's XML properties).
setting() { # file key
  python3 - "$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except (OSError, ET.ParseError):
    sys.exit(0)
for v in root.iter("VALUE"):
    if v.get("name") == sys.argv[2]:
        print(v.get("val") if v.get("val") is not None else ET.tostring(v[0], encoding="unicode"), end="")
PY
}
set_settings() { # file key=value...
  python3 - "$@" <<'PY'
import os, sys, xml.etree.ElementTree as ET
path = sys.argv[1]
try:
    root = ET.parse(path).getroot()
except (OSError, ET.ParseError):
    root = ET.Element("PROPERTIES")
for pair in sys.argv[2:]:
    key, value = pair.split("=", 1)
    for v in list(root.iter("VALUE")):
        if v.get("name") == key:
            root.remove(v)
    ET.SubElement(root, "VALUE", name=key, val=value)
os.makedirs(os.path.dirname(path), exist_ok=True)
ET.ElementTree(root).write(path, encoding="UTF-8", xml_declaration=True)
PY
}
# Closing a window as a window manager does (WM_DELETE_WINDOW). There is no
# window manager here, and JUCE announces the protocol only when its atoms
# exist when it starts, while Xvfb forgets atoms whenever its last client
# leaves: one client interns them and stays for the whole test.
cat >"$work/x11.py" <<'PY'
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(None)
atoms = {n: x.XInternAtom(d, n, 0) for n in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW", b"WM_TAKE_FOCUS", b"_NET_WM_PING")}
x.XFlush(d)
if sys.argv[1] == "hold":
    time.sleep(900)
else:
    e = ClientMessage(type=33, window=int(sys.argv[2], 16), message_type=atoms[b"WM_PROTOCOLS"], format=32)
    e.l[0] = atoms[b"WM_DELETE_WINDOW"]
    x.XSendEvent(d, e.window, 0, 0, ctypes.byref(e))
    x.XFlush(d)
PY
x11() { python3 "$work/x11.py" "$@"; }
python3 "$work/x11.py" hold &
holder=$!
trap 'kill $holder 2>/dev/null; jack_stop; rm -rf "$work"' EXIT

# A stored project named $1 (the first start's project, renamed).
project_named() { # name [master mute, default true]
  python3 -c 'import json,sys; p=json.loads(sys.argv[1]); p["projectName"]=sys.argv[2]; p["masterMute"]=sys.argv[3]=="true"; print(json.dumps(p))' \
    "$stored_project" "$1" "${2:-true}"
}

start() {
  log=$work/$scenario.log
  setsid "$app" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 900); do
    grep -q "the page is connected" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL ($scenario): the page did not connect"
  sed 's/^/    /' "$log"
  failures=$((failures + 1))
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}

stop() { # signal
  kill "-$1" "$pid" 2>/dev/null
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    check "quits within 20 s of SIG$1" false
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid"
  local status=$?
  [ "$1" = KILL ] || check "exit status 0 after SIG$1 (was $status)" [ $status -eq 0 ]
  # The web view's helper leaves with its parent.
  kill -KILL -- "-$pid" 2>/dev/null
  sleep 0.5
}

# The main window: the web view's own windows are all called Corvana; no
# project here is.
main_window() { xwininfo -root -tree | grep '("Corvana" "Corvana")' | grep -v '^ *0x[0-9a-f]* "Corvana"' | awk '{print $1}' | head -1; }
# Its title as the window manager reads it (UTF-8).
title() {
  local id
  id=$(main_window)
  [ -n "$id" ] && LC_ALL=C.UTF-8 xprop -id "$id" WM_NAME | sed -n 's/^WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'
}
not() { ! "$@"; }
helpers_of() {
  for p in $(pgrep -f -- "--juce-gtkwebkitfork-child"); do
    [ "$(tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | head -1)" = "$app" ] && echo "$p"
  done
}
shown() { grep "shown in the page" "$log" | sed 's/.*ms: //'; }
shown_after_ms() { grep "shown in the page" "$log" | sed 's/.*after \([0-9]*\) ms.*/\1/'; }
# Waits past the start message's 500 ms and the next title refresh.
settle() { sleep 1.5; }
# The application ending by itself (not by a signal): gone within 10 s, with
# status 0 and the session stored as ended in order.
ends_by_itself() { # what ended it
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  check "$1" not kill -0 "$pid" 2>/dev/null
  stop TERM
  check "in order" [ "$(setting "$settings" sessionCleanShutdown)" = 1 ]
}
# A field of the project stored at the last stop.
stored() { # field
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$(setting "$settings" lastProjectState)" "$1"
}
bullet=$(printf '\xe2\x80\xa2')

scenario=first-start
start || exit 1
settle
check "no settings key says the last session ended in order while running" [ "$(setting "$settings" sessionCleanShutdown)" = 0 ]
check "the recovery copy is on disk" [ -n "$(setting "$settings" recoveryProjectState)" ]
check "title Untitled" [ "$(title)" = "Untitled" ]
check "no message" [ -z "$(shown)" ]
stop TERM
check "SIGTERM ends in order" [ "$(setting "$settings" sessionCleanShutdown)" = 1 ]
check "SIGTERM writes the last project" [ -n "$(setting "$settings" lastProjectState)" ]
check "SIGTERM writes the main window" [ -n "$(setting "$settings" window.main)" ]
stored_project=$(setting "$settings" lastProjectState)

scenario=orderly-quit
set_settings "$settings" "lastProjectState=$(project_named Orderly)" lastProjectDirty=1
start && {
  settle
  check "last project and its unsaved flag restored (title '$(title)')" [ "$(title)" = "Orderly $bullet" ]
  check "no message" [ -z "$(shown)" ]

  # A second launch by the same user: the first comes forward, the second ends.
  second=$work/second.log
  timeout 20 "$app" >"$second" 2>&1
  check "a second launch ends with status 0" [ $? -eq 0 ]
  check "a second launch says so" grep -q "already running" "$second"
  sleep 0.5
  check "the running one was told" grep -q "another launch brought the main window forward" "$log"
  check "one main window" [ "$(xwininfo -root -tree | grep -c '"Orderly')" -eq 1 ]
  stop INT
}

scenario=kill-9
start && {
  settle
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  for _ in $(seq 1 50); do [ -z "$(helpers_of)" ] && break; sleep 0.1; done
  check "the web view helper leaves with the killed application" [ -z "$(helpers_of)" ]
  stop KILL
  check "a killed session is not marked as ended in order" [ "$(setting "$settings" sessionCleanShutdown)" = 0 ]
  # What the next start must not take: the copy of the last orderly stop.
  set_settings "$settings" "lastProjectState=$(project_named Stale)" lastProjectDirty=0
}
scenario=after-kill-9
start && {
  settle
  check "the recovery copy is restored (title '$(title)')" [ "$(title)" = "Orderly $bullet" ]
  check "the recovery message is shown" [ "$(shown)" = "The previous session ended unexpectedly. The latest recovery state was restored with DSP stopped." ]
  check "not before 500 ms" [ "$(shown_after_ms)" -ge 500 ]
  stop TERM
}

scenario=empty-recovery-copy
set_settings "$settings" sessionCleanShutdown=0 recoveryProjectState= "lastProjectState=$(project_named Kept)" lastProjectDirty=0
start && {
  settle
  check "the last project is used (title '$(title)')" [ "$(title)" = "Kept" ]
  check "no message" [ -z "$(shown)" ]
  stop TERM
}

scenario=broken-project
set_settings "$settings" sessionCleanShutdown=1 'lastProjectState={"schemaVersion": 3, "inputs": [' lastProjectDirty=1
start && {
  settle
  check "the start project (title '$(title)')" [ "$(title)" = "Untitled" ]
  check "no message" [ -z "$(shown)" ]
  stop TERM
}

scenario=legacy-settings
rm -f "$settings"
set_settings "$legacy" sessionCleanShutdown=1 "lastProjectState=$(project_named Legacy)" lastProjectDirty=0
start && {
  settle
  check "the legacy file's project (title '$(title)')" [ "$(title)" = "Legacy" ]
  check "copied to the new name" [ -f "$settings" ]
  check "the legacy file stays" [ "$(setting "$legacy" lastProjectState | head -c 20)" = "$(project_named Legacy | head -c 20)" ]
  stop TERM
}

# A quit at any moment of start-up: already pending when it starts (no window
# opens), before the main window maps, while its
# page loads (the web view's helper has messages in flight), once it is
# connected, and while the page of a dead web view helper is loaded again. Each
# ends in order within 5 s and stores what the next start needs. The start is
# a recovery with a recent project, a saved window place, the I/O monitor in
# its own window (a second web view loading) and a layout to migrate.
cat >"$work/mapped.py" <<'PY'
# Waits (at most 60 s) until process PID shows a top-level window whose title
# begins with NAME; says which.
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
ul, vp = ctypes.c_ulong, ctypes.c_void_p
class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", vp), ("root", ul),
                ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ul), ("backing_pixel", ul),
                ("save_under", ctypes.c_int), ("colormap", ul), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int), ("screen", vp)]
x.XOpenDisplay.restype = vp
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul
x.XDefaultRootWindow.argtypes = [vp]
x.XInternAtom.restype = ul
x.XInternAtom.argtypes = [vp, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul), ctypes.POINTER(ctypes.POINTER(ul)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowProperty.argtypes = [vp, ul, ul, ctypes.c_long, ctypes.c_long, ctypes.c_int, ul, ctypes.POINTER(ul),
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ul), ctypes.POINTER(ul),
                                 ctypes.POINTER(vp)]
x.XGetWindowAttributes.argtypes = [vp, ul, ctypes.POINTER(Attributes)]
x.XFree.argtypes = [vp]
ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, vp, vp)(lambda d, e: 0)
x.XSetErrorHandler(ignore_errors)
d = x.XOpenDisplay(None)
root, pid_atom, name_atom = x.XDefaultRootWindow(d), x.XInternAtom(d, b"_NET_WM_PID", 0), 39
pid, prefix = int(sys.argv[1]), sys.argv[2].encode()

def prop(w, atom):  # a property's bytes, any type
    kind, fmt, count, after, data = ul(), ctypes.c_int(), ul(), ul(), vp()
    if x.XGetWindowProperty(d, w, atom, 0, 256, 0, 0, ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                            ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
        return b""
    value = ctypes.string_at(data.value, count.value * {8: 1, 16: 2, 32: ctypes.sizeof(ctypes.c_long)}[fmt.value])
    x.XFree(data)
    return value

def ours(w):
    value = prop(w, pid_atom)
    return len(value) >= 4 and int.from_bytes(value[:4], sys.byteorder) == pid and prop(w, name_atom).startswith(prefix)

deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    r, p, children, n = ul(), ul(), ctypes.POINTER(ul)(), ctypes.c_uint()
    if x.XQueryTree(d, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(n)):
        ids = [children[i] for i in range(n.value)]
        if children:
            x.XFree(children)
        for w in ids:
            a = Attributes()
            if ours(w) and x.XGetWindowAttributes(d, w, ctypes.byref(a)) and a.map_state == 2:
                print(hex(w))
                sys.exit(0)
    time.sleep(0.01)
sys.exit(1)
PY
recent_project=$work/Recent.corv
project_named Recent >"$recent_project"
wait_for_log() { # text
  for _ in $(seq 1 900); do
    grep -q "$1" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# The stop signals blocked: the application runs its own code, before any window.
running_own_code() { # pid
  local blocked
  for _ in $(seq 1 500); do
    blocked=$(sed -n 's/^SigBlk:\s*//p' "/proc/$1/status" 2>/dev/null)
    [ "$(readlink "/proc/$1/exe")" = "$(realpath "$app")" ] && [ $((0x${blocked:-0} & 0x4000)) -ne 0 ] && return 0
    sleep 0.01
  done
  return 1
}
quit_during_start() { # moment: "pending", "launched", ms after the main window maps, "connected" or "reloading"; how: TERM or close
  scenario=quit-$2-$1
  set_settings "$settings" sessionCleanShutdown=0 "recoveryProjectState=$(project_named Recovered)" recoveryProjectDirty=1 \
    "lastProjectState=$(project_named Stale)" lastProjectDirty=0 "recentProjects=$recent_project" \
    "window.main=60 40 1200 720" workspace.inspectorHeight=340 workspace.layoutVersion=1 \
    workspace.ioMonitorVisible=1 workspace.ioMonitorDetached=1 \
    'audioDeviceState=<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="gone"/>'
  log=$work/$scenario.log
  local sent=$(date +%s%N)
  if [ "$1" = pending ]; then
    # Blocked and pending across exec: the signal is there before the application's first line.
    setsid python3 -c 'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
os.kill(os.getpid(), signal.SIGTERM); os.execv(sys.argv[1], sys.argv[1:])' "$app" >"$log" 2>&1 &
  else
    setsid "$app" >"$log" 2>&1 &
  fi
  pid=$!
  local reached=1
  case $1 in
    pending) ;;
    launched) running_own_code "$pid" || reached=0 ;;
    connected) wait_for_log "the page is connected" || reached=0 ;;
    reloading)
      if wait_for_log "the page is connected"; then
        kill -KILL $(helpers_of)
        wait_for_log "loaded again in a new web view" || reached=0
      else
        reached=0
      fi
      ;;
    *)
      if python3 "$work/mapped.py" "$pid" Recovered >/dev/null; then
        sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"
      else
        reached=0
      fi
      ;;
  esac
  check "reached the moment" [ $reached -eq 1 ]
  if [ "$1" != pending ]; then
    sent=$(date +%s%N)
    # The window of that moment: JUCE may have made the main window anew.
    if [ "$2" = TERM ]; then kill -TERM "$pid"; else x11 close "$(python3 "$work/mapped.py" "$pid" Recovered)"; fi
  fi
  while kill -0 "$pid" 2>/dev/null && [ $(($(date +%s%N) - sent)) -lt 5000000000 ]; do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    check "quits within 5 s" false
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid"
  local status=$?
  echo "$scenario: ended $((($(date +%s%N) - sent) / 1000000)) ms after the quit"
  check "exit status 0 (was $status)" [ $status -eq 0 ]
  for _ in $(seq 1 30); do [ -z "$(helpers_of)" ] && break; sleep 0.1; done
  check "no web view helper left" [ -z "$(helpers_of)" ]
  kill -KILL -- "-$pid" 2>/dev/null
  check "ends in order" [ "$(setting "$settings" sessionCleanShutdown)" = 1 ]
  check "with the recovered project ($(stored projectName))" [ "$(stored projectName)" = Recovered ]
  check "and its recent project" [ "$(setting "$settings" recentProjects)" = "$recent_project" ]
  check "and the device state of the stop" grep -q 'computerAudioInput="0"' <<<"$(setting "$settings" audioDeviceState)"
  check "and the migrated layout" [ "$(setting "$settings" workspace.layoutVersion)/$(setting "$settings" workspace.inspectorHeight)" = 2/312 ]
  if [ "$1" = pending ]; then
    # No windows or web views are opened only to be closed.
    check "quits before the windows open" grep -q "quitting before the windows open" "$log"
    check "the window place as it was" [ "$(setting "$settings" window.main)" = "60 40 1200 720" ]
  fi
}
# The scenarios after these start from the settings they found.
cp "$settings" "$work/settings.kept"
for moment in pending launched 0 100 300 600 1000 connected reloading; do
  quit_during_start $moment TERM
done
quit_during_start 300 close
cp "$work/settings.kept" "$settings"

scenario=close-button
start && {
  settle
  x11 close "$(main_window)"
  ends_by_itself "the close button quits"
}

# A stored Computer Audio input with no sound server: said once, and the
# next start opens the device's own inputs.
scenario=computer-audio-unavailable
set_settings "$settings" sessionCleanShutdown=1 "lastProjectState=$(project_named Capture false)" \
  'audioDeviceState=<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="gone" audioInputDeviceName="Lumetra Computer Audio" audioDeviceInChans="11"/>'
start && {
  settle
  check "the reason is shown ($(shown))" grep -q "^Computer Audio could not start because no sound server (PulseAudio or PipeWire) is running." <<<"$(shown)"
  stop TERM
  check "not stored as Computer Audio again" grep -q 'computerAudioInput="0"' <<<"$(setting "$settings" audioDeviceState)"
}

# Computer Audio running on a private sound server, the engine on a private
# JACK server: quitting asks first and gives the desktop its output back.
scenario=computer-audio-input
if command -v jackd >/dev/null && command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
  jack_start "$work/jack-capture.log" || { echo "FAIL ($scenario): the private JACK server"; failures=$((failures + 1)); }
  sound_server_start "$work/sound-server" || { echo "FAIL ($scenario): the private sound server"; failures=$((failures + 1)); }
  set_settings "$settings" sessionCleanShutdown=1 "lastProjectState=$(project_named Capture false)" \
    'audioDeviceState=<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="Lumetra Computer Audio" audioDeviceInChans="11"/>'
  [ -n "$jack_pid" ] && [ -n "$sound_pid" ] && start && {
    settle
    check "the capture starts without a message ($(shown))" [ -z "$(shown)" ]
    check "the desktop plays into the capture ($(sound_server_default))" [ "$(sound_server_default)" = corvana_computer_audio ]
    # The user answers in the page with the keyboard. A click in the page
    # gives the web view the keys.
    xdotool mousemove --window "$(main_window)" 400 300 click 1
    sleep 0.3
    # Closing asks the page first and quits nothing.
    x11 close "$(main_window)"
    sleep 2
    check "closing waits for the user's answer" kill -0 "$pid"
    check "the page is asked" grep -q "waits for the user's confirmation" "$log"
    # Cancel has the focus; Tab moves it to "Quit Anyway".
    xdotool key Tab
    sleep 0.3
    xdotool key Return
    ends_by_itself "\"Quit Anyway\" in the page quits"
    check "master mute went on before asking" [ "$(stored masterMute)" = True ]
    state=$(setting "$settings" audioDeviceState)
    check "stored again as Computer Audio ($state)" grep -q 'computerAudioInput="1"' <<<"$state"
    check "with no physical input" not grep -q 'audioDeviceInChans' <<<"$state"
    check "the desktop has its output back ($(sound_server_default))" [ "$(sound_server_default)" = speakers ]
  }
  sound_server_stop
  jack_stop
else
  echo "SKIP ($scenario): jackd or pulseaudio is not installed"
fi

# The display closing under the application, as when a session ends without
# a signal first: what the next start reads is written all the same.
scenario=display-gone
set_settings "$settings" sessionCleanShutdown=1 "lastProjectState=$(project_named Vanishing false)"
Xvfb -displayfd 3 -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
main_display=$DISPLAY
export DISPLAY=:$(cat "$work/display")
start && {
  settle
  check "no clean end on disk while running" [ "$(setting "$settings" sessionCleanShutdown)" = 0 ]
  kill -TERM "$xvfb_pid"
  ends_by_itself "ends when its display goes"
  check "with its project" [ "$(stored projectName)" = Vanishing ]
}
wait "$xvfb_pid" 2>/dev/null
export DISPLAY=$main_display

# A real audio server: the device state is stored at stop and restored at
# start; the server going away is a safety stop, shown in the page and as a
# desktop notification where a notification service runs (dunst on a private
# session bus here).
scenario=audio-server
if command -v jackd >/dev/null && command -v dunst >/dev/null && command -v dbus-daemon >/dev/null; then
  set_settings "$settings" sessionCleanShutdown=1 audioDeviceState=
  bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
  export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
  bus_pid=${bus##*$'\n'}
  dunst >"$work/dunst.log" 2>&1 &
  dunst_pid=$!
  jack_start "$work/jack.log" || { echo "FAIL ($scenario): the private JACK server"; failures=$((failures + 1)); }
  [ -n "$jack_pid" ] && start && {
    settle
    stop TERM
    state=$(setting "$settings" audioDeviceState)
    check "the device state is stored ($state)" grep -q 'deviceType="JACK"' <<<"$state"
  }
  scenario=audio-server-restored
  set_settings "$settings" "lastProjectState=$(project_named Audible false)"
  start && {
    settle
    check "the stored device opens without a message" [ -z "$(shown)" ]
    jack_stop
    for _ in $(seq 1 50); do grep -q "Safety stop" "$log" && break; sleep 0.1; done
    sleep 1
    check "one safety stop" [ "$(grep -c "Safety stop: The audio device was disconnected or stopped." "$log")" -eq 1 ]
    check "one desktop notification" [ "$(dunstctl count displayed)" -eq 1 ]
    stop TERM
    check "the stop turned the project's master mute on" [ "$(stored masterMute)" = True ]
  }
  kill "$dunst_pid" "$bus_pid" 2>/dev/null
  unset DBUS_SESSION_BUS_ADDRESS
else
  echo "SKIP ($scenario): jackd, dunst or dbus-daemon is not installed"
fi

echo "$passes passed, $failures failed"
exit $((failures > 0))
