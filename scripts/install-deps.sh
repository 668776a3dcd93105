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

# Performers' desktops run PipeWire 1.x; Debian 12's own is 0.3.65. The tests run on both, so on a
# system whose PipeWire is older than 1.0 fetch 1.4.2 from the same registry's backports suite and
# unpack it into a private prefix, beside the system's and never over it: apt runs with a sources
# list, state and cache of the prefix's own, so the system's apt configuration stays as it is.
# A system whose PipeWire is 1.x already (Debian 13) tests that one and fetches nothing.
PIPEWIRE_NEW_VERSION=1.4.2-1~bpo12+1
PIPEWIRE_PREFIX=${VELMARO_PIPEWIRE_PREFIX:-/var/cache/velmaro/pipewire-1.4.2}
system_pipewire=$(dpkg-query -W -f='${Version}' pipewire 2>/dev/null || true)
if dpkg --compare-versions "${system_pipewire:-0}" lt 1.0 &&
  [ ! -f "$PIPEWIRE_PREFIX/.complete" ]; then
  echo "Fetching PipeWire $PIPEWIRE_NEW_VERSION into $PIPEWIRE_PREFIX"
  arch=$(dpkg --print-architecture)
  apt_dir=$PIPEWIRE_PREFIX.apt
  $SUDO rm -rf "$PIPEWIRE_PREFIX" "$apt_dir"
  $SUDO mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/debs" "$PIPEWIRE_PREFIX"
  echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main" |
    $SUDO tee "$apt_dir/sources.list" >/dev/null
  apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o "Dir::Cache::archives=$apt_dir/archives"
    -o APT::Sandbox::User=root)
  $SUDO apt-get "${apt_private[@]}" update -q
  packages=(pipewire pipewire-bin pipewire-jack libpipewire-0.3-0 libpipewire-0.3-modules
    libspa-0.2-modules libpipewire-0.3-common)
  (cd "$apt_dir/debs" && $SUDO apt-get "${apt_private[@]}" download -q "${packages[@]/%/=$PIPEWIRE_NEW_VERSION}")
  for deb in "$apt_dir"/debs/*.deb; do $SUDO dpkg -x "$deb" "$PIPEWIRE_PREFIX"; done
  $SUDO rm -rf "$apt_dir"
  "$PIPEWIRE_PREFIX/usr/bin/pipewire" --version >/dev/null 2>&1 ||
    LD_LIBRARY_PATH="$PIPEWIRE_PREFIX/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" \
      "$PIPEWIRE_PREFIX/usr/bin/pipewire" --version
  $SUDO touch "$PIPEWIRE_PREFIX/.complete"
fi
