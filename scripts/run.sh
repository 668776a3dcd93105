#!/usr/bin/env bash
# Builds Velmaro and starts it. On a machine without a MIDI system (no ALSA sequencer, no JACK
# server) it starts a private JACK server with the dummy driver and a monitor port that prints
# every tempo value it receives; without a display it starts a virtual one. Everything it started
# stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
exe=$build/velmaro
jack=$build/velmaro-jack
jack_running() { "$jack" running; }

if [ -z "${VELMARO_RUN_INSIDE:-}" ]; then
  bash scripts/install-deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(nproc)" --target velmaro velmaro-monitor velmaro-sandbox velmaro-write-prefs velmaro-jack >/dev/null
  # What is missing is made in a sandbox around a second run of this script: a virtual display, and
  # for the demo server a /dev/shm of its own, where it meets no other JACK server of the machine.
  around=()
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: starting a virtual one (Xvfb). The window is there, but you will not see it."
    around+=(--display)
  fi
  if [ ! -e /dev/snd/seq ] && ! jack_running; then around+=(--private-jack); fi
  if [ ${#around[@]} -gt 0 ]; then
    VELMARO_RUN_INSIDE=1 exec "$build/velmaro-sandbox" "${around[@]}" -- bash "$0" "$@"
  fi
fi

# Ctrl+C reaches every process of the terminal's foreground group, often more than once (the
# terminal, the sandbox passing it on, a `timeout`): the first one ends the script, and from then on
# none may cut the cleanup short, or a private JACK server would be left running. The processes
# started below ignore it (a script's background jobs do) and are stopped here, newest first: the
# program closes its JACK client before the server goes.
pids=()
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  trap '' INT TERM
  for ((i=${#pids[@]}-1; i>=0; i--)); do stop "${pids[$i]}"; done
}
trap cleanup EXIT
trap 'trap "" INT TERM; exit 130' INT TERM

demo=""
if [ ! -e /dev/snd/seq ] && ! jack_running; then
  export JACK_DEFAULT_SERVER="velmaro-demo"
  echo "No MIDI system: starting a private JACK server ($JACK_DEFAULT_SERVER, dummy driver) and a monitor port."
  # jackd starts a session of its own, out of the terminal's reach: should this shell end without its
  # cleanup (killed outright), the kernel still stops the server (setpriv, util-linux).
  JACK_NO_AUDIO_RESERVATION=1 setpriv --pdeathsig TERM jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 \
    >/dev/null 2>&1 &
  pids+=($!)
  "$jack" running 10 || { echo "The private JACK server did not start." >&2; exit 1; }
  "$build/velmaro-monitor" monitor &
  pids+=($!)
  "$jack" wait-port monitor:in 10 || { echo "The monitor port did not appear." >&2; exit 1; }
  demo=yes
fi

if [ -n "$demo" ] && [ -z "${VELMARO_NO_DEMO:-}" ]; then
  # Nobody can click in a window they cannot see: run from a demo folder whose preferences file
  # chooses the monitor port, ticks the transmitter and sets 150.25 BPM. The user's own
  # preferences (beside build/release/velmaro) are never touched.
  dir=$build/demo
  mkdir -p "$dir"
  cp "$exe" "$dir/velmaro"
  "$build/velmaro-write-prefs" "$dir/Velmaro.prefs" 150.25
  exe=$dir/velmaro
  echo "Demo: Velmaro sends 150.25 BPM to monitor:in; the lines below are what arrives. Ctrl+C ends it."
fi

"$exe" &
app=$!
pids+=($app)
wait "$app"
