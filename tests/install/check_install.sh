#!/usr/bin/env bash
# Installs a build into a scratch folder and checks what a desktop expects to find, then builds the
# Debian package and checks that it would install here and that the program in it starts.
# Usage: check_install.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
root=$scratch/root/usr
for f in bin/velmaro share/applications/org.velmaro.Velmaro.desktop \
         share/metainfo/org.velmaro.Velmaro.metainfo.xml share/icons/hicolor/32x32/apps/org.velmaro.Velmaro.png; do
  [ -e "$root/$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ -x "$root/bin/velmaro" ] || { echo "velmaro is not executable"; exit 1; }
file "$root/share/icons/hicolor/32x32/apps/org.velmaro.Velmaro.png" | grep -q 'PNG image data, 32 x 32' \
  || { echo "the icon is not a 32 x 32 PNG"; exit 1; }
desktop-file-validate "$root/share/applications/org.velmaro.Velmaro.desktop"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/org.velmaro.Velmaro.metainfo.xml"

# The package: built, its contents and dependencies, and a simulated install on this machine.
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/velmaro ./usr/share/applications/org.velmaro.Velmaro.desktop \
         ./usr/share/metainfo/org.velmaro.Velmaro.metainfo.xml; do
  grep -q " $f\$" <<<"$contents" || { echo "package lacks $f"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 librtmidi6; do
  grep -q "$lib" <<<"$depends" || { echo "package does not depend on $lib: $depends"; exit 1; }
done
apt-get install --simulate -q "$deb" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; exit 1; }

# The packaged program starts: unpacked, on a virtual display, it shows its last-resort report
# (this check runs no MIDI system, so there is no input device) and ends with exit code 1.
dpkg-deb -x "$deb" "$scratch/unpacked"
n=$((200 + RANDOM % 300))
Xvfb ":$n" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 50); do xdpyinfo -display ":$n" >/dev/null 2>&1 && break; sleep 0.1; done
env -u JACK_DEFAULT_SERVER DISPLAY=":$n" JACK_DEFAULT_SERVER="velmaro-none-$$" \
  "$scratch/unpacked/usr/bin/velmaro" >/dev/null 2>&1 &
app=$!
for _ in $(seq 100); do
  DISPLAY=":$n" xdotool search --name '^Anwendungsfehler$' >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=":$n" xdotool search --name '^Anwendungsfehler$' >/dev/null || { echo "the packaged program showed nothing"; kill $app; exit 1; }
DISPLAY=":$n" xdotool key Return
rc=0; wait $app || rc=$?
[ "$rc" -eq 1 ] || { echo "expected exit code 1, got $rc"; exit 1; }
echo "install layout, desktop entry, metainfo and package: fine"
