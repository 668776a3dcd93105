#!/usr/bin/env bash
# Builds Velmaro and starts it. On a machine without a MIDI system (no ALSA sequencer, no JACK
# server) it starts a private JACK server with the dummy driver and a monitor port that prints
# every tempo value it receives; without a display it starts a virtual one. Everything it started
# stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target velmaro velmaro-monitor >/dev/null
build=build/release
exe=$build/velmaro

pids=()
cleanup() {
  for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[$i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  n=$((90 + RANDOM % 9))
  echo "No display: starting a virtual one (Xvfb :$n). The window is there, but you will not see it."
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

demo=""
jack_running() { [ "$(jack_wait -c 2>/dev/null)" = "running" ]; }

if [ ! -e /dev/snd/seq ] && ! jack_running; then
  export JACK_DEFAULT_SERVER="velmaro-demo"
  echo "No MIDI system: starting a private JACK server ($JACK_DEFAULT_SERVER, dummy driver) and a monitor port."
  # JACK keeps a machine-wide registry of at most eight servers, in which killed servers leave
  # entries behind; with no server running at all, what is there is stale and can go.
  if ! pgrep -x jackd >/dev/null 2>&1; then
    rm -f /dev/shm/jack-shm-registry "/dev/shm/jack-$(id -u)-"* "/dev/shm/jack_sem.$(id -u)_"*
  fi
  JACK_NO_AUDIO_RESERVATION=1 jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do jack_running && break; sleep 0.1; done
  "$build/velmaro-monitor" monitor &
  pids+=($!)
  for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^monitor:in$' && break; sleep 0.1; done
  demo=yes
fi

if [ -n "$demo" ] && [ -z "${VELMARO_NO_DEMO:-}" ]; then
  # Nobody can click in a window they cannot see: run from a demo folder whose preferences file
  # chooses the monitor port, ticks the transmitter and sets 150.25 BPM. The user's own
  # preferences (beside build/release/velmaro) are never touched.
  dir=$build/demo
  mkdir -p "$dir"
  cp "$exe" "$dir/velmaro"
  # active, out index 0, out channel 1, in index 0, in channel 1, no dump, gap, 150.25 (float LE), 100 ms, gap
  printf '\x01\x00\x01\x00\x01\x00\x00\x00\x00\x40\x16\x43\x64\x00\x00\x00' > "$dir/Velmaro.prefs"
  exe=$dir/velmaro
  echo "Demo: Velmaro sends 150.25 BPM to monitor:in; the lines below are what arrives. Ctrl+C ends it."
fi

"$exe" &
app=$!
pids+=($app)
wait "$app"
