# Sourced by the test scripts that start the application. The machine's audio
# configuration stays out: ALSA reads alsa.conf beside this file (no devices,
# no plugins: not the machine's cards, nor its PulseAudio, PipeWire or ALSA's
# JACK plugin), JACK clients look for a server nobody runs until
# jack_start starts a private one, and PulseAudio clients look for a sound
# server at a socket nobody serves.

audio_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ALSA_CONFIG_PATH=$audio_support/alsa.conf
export JACK_DEFAULT_SERVER=corvana-no-server-$$
export PULSE_SERVER=unix:/nonexistent/corvana-no-sound-server-$$
jack_pid=
jack_count=0

# Runs the calling script again with a /dev/shm of its own (see
# private_shm.py), so its JACK servers and those of tests beside it do not
# share JACK's files. Call it first: "$0" "$@".
with_private_shm() {
  [ -n "${CORVANA_PRIVATE_SHM:-}" ] && return 0
  export CORVANA_PRIVATE_SHM=1
  exec python3 "$audio_support/private_shm.py" bash "$@"
}

# Starts a private JACK server on the dummy backend (48 kHz / 256, 8 in and
# 8 out) under a name no other server uses, and returns once it takes clients
# (up to 10 s), with JACK_DEFAULT_SERVER naming it.
jack_start() { # log file
  jack_count=$((jack_count + 1))
  local name=corvana-test-$$-$jack_count
  jackd --no-realtime -n "$name" -d dummy -r 48000 -p 256 -C 8 -P 8 >"$1" 2>&1 &
  jack_pid=$!
  for _ in $(seq 1 100); do
    kill -0 "$jack_pid" 2>/dev/null || break
    if [ "$(jack_wait -s "$name" -c 2>/dev/null)" = running ]; then
      export JACK_DEFAULT_SERVER=$name
      return 0
    fi
    sleep 0.1
  done
  echo "the JACK server $name did not take clients:"
  sed 's/^/    /' "$1"
  jack_stop
  return 1
}

# Stops the server by its process id: SIGTERM, as a user or the system would,
# then SIGKILL after 3 s.
jack_stop() {
  [ -n "$jack_pid" ] || return 0
  kill -TERM "$jack_pid" 2>/dev/null
  for _ in $(seq 1 30); do
    kill -0 "$jack_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$jack_pid" 2>/dev/null
  wait "$jack_pid" 2>/dev/null
  jack_pid=
}

# Starts a private PulseAudio sound server as an ordinary process, with its
# runtime folder, home and socket in the given folder and one output
# ("speakers", a null sink), and returns once it takes clients (up to 10 s),
# with PULSE_SERVER naming its socket.
sound_pid=
sound_server_start() { # folder
  local dir=$1
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"
  printf '%s\n' \
    "load-module module-null-sink sink_name=speakers rate=48000 channels=2 format=float32le sink_properties=device.description=Speakers" \
    "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    "set-default-sink speakers" >"$dir/server.pa"
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/home \
    pulseaudio --daemonize=no -n -F "$dir/server.pa" --exit-idle-time=-1 --use-pid-file=no --system=no \
    --log-target=stderr >"$dir/server.log" 2>&1 &
  sound_pid=$!
  export PULSE_SERVER=unix:$dir/native
  for _ in $(seq 1 100); do
    kill -0 "$sound_pid" 2>/dev/null || break
    pactl info 2>/dev/null | grep -q "Default Sink: speakers" && return 0
    sleep 0.1
  done
  echo "the sound server did not take clients:"
  sed 's/^/    /' "$dir/server.log"
  sound_server_stop
  return 1
}

# The default output of the private sound server.
sound_server_default() { pactl info 2>/dev/null | sed -n 's/^Default Sink: //p'; }

sound_server_stop() {
  [ -n "$sound_pid" ] || return 0
  kill -TERM "$sound_pid" 2>/dev/null
  wait "$sound_pid" 2>/dev/null
  sound_pid=
  export PULSE_SERVER=unix:/nonexistent/corvana-no-sound-server-$$
}
