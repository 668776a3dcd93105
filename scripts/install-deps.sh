#!/usr/bin/env bash
# Installs everything Velmaro needs to build, run and test, from Debian's packages.
# Idempotent: does nothing when every package and the German locale are already present.
set -euo pipefail

# Names that every supported release has (Debian 12 and 13): no version in a name (libclang-rt-dev,
# not libclang-rt-14-dev), so the same list serves both. git: the format check lists the files with it.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  librtmidi-dev libasound2-dev jackd2 libjack-jackd2-dev
  pipewire pipewire-bin pipewire-jack
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-dev
  xvfb xdotool x11-utils libx11-dev fonts-liberation
  desktop-file-utils appstream dpkg-dev file procps clang-format locales git
  jack-midi-clock
  # The ALSA sequencer's tests run in a throw-away QEMU guest (scripts/alsa-guest.sh): the emulator,
  # a static busybox for its initramfs, kmod to order the kernel's modules, xz to unpack the kernel,
  # and ALSA's own sequencer clients to test against.
  qemu-system-x86 busybox-static kmod xz-utils alsa-utils
  # The end-to-end tests read the console pane through the clipboard.
  xclip
)

# One query for all of them: the run command asks this at every start.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  grep -qx "$p install ok installed" <<<"$installed" || missing+=("$p")
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # jackd2 asks whether to enable realtime priority; answer for it.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The form tests run once more under the German locale, the one most performers use: generate it
# unless it is there already.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the locale de_DE.UTF-8"
  $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
