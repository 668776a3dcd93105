#!/usr/bin/env bash
# Ticks lost and late on each PipeWire the tests run on (the system's, and the one that
# scripts/install-deps.sh unpacks beside an older system's), at quanta 64 and 1024, on the machine
# as it is and with every core kept busy by a shell loop: Velmaro's transmitter beside an RtMidi
# sender (velmaro_bench_transmitter), then two plain libjack clients with nothing of ours
# (velmaro_bench_server_loss), each against a private daemon of its own.
#   bash scripts/bench-pipewire.sh [seconds=60] [build folder=build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build/release}
arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
private=${VELMARO_PIPEWIRE_PREFIX:-/var/cache/velmaro/pipewire-1.4.2}/usr/lib/$arch
trees=("system:/usr/lib/$arch/pipewire-0.3/jack")
[ -e "$private/pipewire-0.3/jack/libjack.so.0" ] && trees+=("private:$private/pipewire-0.3/jack:$private")

busy=()
end_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap end_busy EXIT

for tree in "${trees[@]}"; do
  path=${tree#*:}
  for frames in 64 1024; do
    for load in quiet busy; do
      if [ "$load" = busy ]; then
        for _ in $(seq "$(nproc)"); do
          sh -c 'while :; do :; done' &
          busy+=($!)
        done
      fi
      echo "=== ${tree%%:*} PipeWire, $frames frames, $load; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
      env LD_LIBRARY_PATH="$path" VELMARO_TEST_SERVER=pipewire "$build/bench/velmaro_bench_transmitter" "$seconds" "$frames" 2>&1 |
        grep -v 'called from wrong context' || true
      env LD_LIBRARY_PATH="$path" VELMARO_TEST_SERVER=pipewire "$build/bench/velmaro_bench_server_loss" "$seconds" "$frames" 2>&1 |
        grep -v 'called from wrong context' || true
      echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
      end_busy
    done
  done
done
