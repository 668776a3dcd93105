#!/usr/bin/env bash
# Runs a built test configuration's suite several times in a row beside processes that do nothing
# but burn CPU, as a contributor's or a shared CI machine is never idle:
#
#   bash scripts/busy-suite.sh [PRESET [RUNS [LOOPS [CTEST ARGS...]]]]
#
# PRESET defaults to release, RUNS to 5, LOOPS (busy-looping processes) to 2; further arguments go
# to ctest (e.g. -R EndToEnd). Build the configuration first (cmake --preset P && cmake --build
# --preset P). Stops at the first run that fails and exits with its status; every run's output
# and the load average it ran under go to build/busy-suite/. The loops are started here and ended
# by the PIDs recorded when they started, whatever way the script ends.
set -uo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
runs=${2:-5}
loops=${3:-2}
shift $(($# < 3 ? $# : 3))

out=build/busy-suite
mkdir -p "$out"
pids=()
stop_loops() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  pids=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < loops; i++)); do
  sh -c 'while :; do :; done' &
  pids+=("$!")
done
echo "busy loops: ${pids[*]}"

status=0
for ((run = 1; run <= runs; run++)); do
  log=$out/$preset-run$run.log
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  start=$(date +%s)
  ctest --preset "$preset" -j 2 --timeout 300 "$@" >"$log" 2>&1
  status=$?
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "run $run of $runs: $(grep -m1 'tests passed' "$log" || echo 'no summary')," \
    "$(($(date +%s) - start)) s, load $load_before -> $load_after"
  if [ "$status" -ne 0 ]; then
    grep -A 40 'The following tests FAILED' "$log"
    echo "run $run failed; its output: $log"
    break
  fi
done
exit "$status"
