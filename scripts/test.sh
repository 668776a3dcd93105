#!/usr/bin/env bash
# Builds Velmaro and runs every test: the plain release suite (unit, form, real JACK, end to end),
# its ALSA sequencer tests (unit and end to end) in one boot of a throw-away QEMU guest that has a
# sequencer (scripts/alsa-guest.sh), its JACK and end-to-end tests again on a private PipeWire
# daemon of each release (0.3 and 1.x), then the whole suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the thread tests under ThreadSanitizer, then a bounded run of
# every libFuzzer target (clang).
# Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/format.sh --check

jobs=$(nproc)
run_preset() {
  local preset=$1
  if [ "$preset" = alsa ]; then
    # The release build's ALSA tests, in a guest whose kernel has the sequencer: these machines'
    # own kernel has no sound support. Built here, on the host: the guest's writes are thrown away.
    echo "=== alsa: the release build's ALSA tests in a guest with a sequencer"
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$jobs"
    # One test at a time: the guest emulates its processors, and each test waits longer there.
    local started=$SECONDS
    # No test found (a build without them) fails too: a guest that ran nothing must not look green.
    bash scripts/alsa-guest.sh --timeout 2400 \
      ctest --preset release -L alsa --no-tests=error --timeout 600 --output-on-failure
    echo "=== alsa: $((SECONDS - started)) s in the guest, boot included"
    return
  fi
  if [ "$preset" = pipewire ] || [ "$preset" = pipewire-1 ]; then
    # The release build's JACK and end-to-end tests again, each against a private PipeWire daemon.
    echo "=== pipewire: the release build's JACK tests on PipeWire"
    cmake --preset release >/dev/null
    cmake --build --preset release -j "$jobs"
  else
    echo "=== $preset: configure, build, test"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
  fi
  # Every test may run beside every other: each JACK test has a /dev/shm of its own (or, where the
  # system gives none, the tests take turns on their own) and each display is the X server's pick.
  local run=(-j "$jobs")
  # Each PipeWire release the build found (the system's, and 1.x unpacked beside an older one by
  # install-deps.sh) has a label of its own.
  if [ "$preset" = pipewire ]; then
    # PipeWire 0.3's JACK library at a 64-frame quantum drops a MIDI event now and then between any
    # two clients, ours or not, whenever a cycle of its graph overruns, more often on a loaded
    # machine (see the README); a test that counts every message may then fail through no fault of
    # ours. So there a failed test gets up to two more runs; a fault of ours fails all three.
    ctest --preset pipewire "${run[@]}" -L 'pipewire-0[.]' --repeat until-pass:3 --timeout 300
  fi
  if [ "$preset" = pipewire ] || [ "$preset" = pipewire-1 ]; then
    # PipeWire 1.x (the system's, or the one install-deps.sh unpacks beside 0.3): once, no retries.
    ctest --preset pipewire "${run[@]}" -LE 'pipewire-0[.]' --timeout 300
    return
  fi
  ctest --preset "$preset" "${run[@]}" --timeout 300
  if [ "$preset" = release ]; then
    # The benchmarks are built too, never run here: they share the test helpers, and a change to
    # those must not leave them broken unnoticed.
    echo "=== release: the benchmarks build"
    cmake --build --preset bench -j "$jobs"
  fi
}

# Any of these, in any order, e.g. VELMARO_TEST_PRESETS="release pipewire-1" (pipewire-1: the JACK
# tests on PipeWire 1.x alone; pipewire runs them on every release it finds).
presets=${VELMARO_TEST_PRESETS:-"release alsa pipewire asan tsan fuzz"}
for p in $presets; do
  run_preset "$p"
  if [ "$p" = release ]; then
    # A German desktop writes tempos with a decimal comma: the form tests must hold there too.
    echo "=== release: form tests under de_DE.UTF-8"
    LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ctest --preset release -L form -j "$jobs" --timeout 300
  fi
done
