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
