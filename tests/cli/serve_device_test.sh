#!/usr/bin/env bash
# corvana-cli serve opens the audio device the application saved for the
# user, not JUCE's default. Here ALSA lists one device (a null PCM, so ALSA
# is the default type) and a private JACK server runs: with the settings
# naming JACK, serve joins that server; without settings it stays on ALSA.
set -u
. "$(dirname "$0")/../support/private-audio.sh"
with_private_shm "$0" "$@"
cli=$1
work=$(mktemp -d)
serve_pid=
trap '[ -n "$serve_pid" ] && kill -KILL "$serve_pid" 2>/dev/null; jack_stop; rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME"
cat >"$work/alsa.conf" <<'CONF'
pcm.corvana_null {
  type null
  hint { show on description "Corvana test null device" }
}
CONF
export ALSA_CONFIG_PATH=$work/alsa.conf
failures=0

fail() {
  echo "FAIL ($1): $2"
  sed 's/^/    /' "$work/serve.log"
  failures=$((failures + 1))
}

jack_start "$work/jack.log" || exit 1

# Runs serve until it prints its address; prints JACK's ports meanwhile.
serve_ports() { # case
  "$cli" serve >"$work/serve.log" 2>&1 &
  serve_pid=$!
  for _ in $(seq 1 300); do
    grep -q "^http://" "$work/serve.log" && break
    kill -0 "$serve_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^http://" "$work/serve.log" || fail "$1" "serve did not print its address"
  jack_lsp 2>/dev/null >"$work/ports"
  kill -TERM "$serve_pid"
  wait "$serve_pid"
  local status=$?
  serve_pid=
  [ $status -eq 0 ] || fail "$1" "serve ended with status $status"
}

serve_ports "no settings"
grep -q "^Corvana:" "$work/ports" && fail "no settings" "serve joined JACK, though ALSA is the default type here"

settings=$XDG_CONFIG_HOME/Halvorn/Corvana.settings
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioDeviceState" val="&lt;DEVICESETUP deviceType=&quot;JACK&quot; audioOutputDeviceName=&quot;system&quot; audioInputDeviceName=&quot;system&quot;/&gt;"/>
</PROPERTIES>
XML
cp "$settings" "$work/settings.before"
serve_ports "JACK saved"
grep -q "^Corvana:" "$work/ports" || fail "JACK saved" "serve did not join JACK: $(tr '\n' ' ' <"$work/ports")"
cmp -s "$settings" "$work/settings.before" || fail "JACK saved" "serve changed the settings file"

[ $failures -eq 0 ] && echo "serve opened the default device without settings and the saved JACK device with them."
exit $failures
