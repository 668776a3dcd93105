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
# Every library the program links (its NEEDED entries) must be a dependency of the package, by the
# name of the Debian package that has it here: names change between releases (librtmidi6, librtmidi7).
depends=$(dpkg-deb -f "$deb" Depends)
depends_names=" $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends" | tr -s ' ') "
mapfile -t needed < <(readelf -d "$root/bin/velmaro" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
needed_text=" ${needed[*]} "
for lib in libQt6Widgets.so libjack.so librtmidi.so; do
  [[ $needed_text == *" $lib."* ]] || { echo "the program does not link $lib: ${needed[*]}"; exit 1; }
done
# Where the dynamic linker finds each one (no preloads or library paths of a test run in the way),
# and the package that has that file; a merged /usr lists a file under /lib or /usr/lib.
resolved=$(env -u LD_LIBRARY_PATH -u LD_PRELOAD ldd "$root/bin/velmaro")
owners=()
for lib in "${needed[@]}"; do
  path=$(awk -v lib="$lib" '$1 == lib && $2 == "=>" { print $3; exit }' <<<"$resolved")
  [ -n "$path" ] || { echo "$lib is not found on this machine"; exit 1; }
  owner=""
  for candidate in "$path" "${path#/usr}" "/usr$path"; do
    owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1) && [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || { echo "no package has $path ($lib)"; exit 1; }
  [[ $depends_names == *" $owner "* ]] || { echo "package does not depend on $owner ($lib): $depends"; exit 1; }
  owners+=("$owner")
done
# apt takes a second or two: it runs while the packaged program starts below.
apt-get install --simulate -q "$deb" >"$scratch/apt.log" 2>&1 &
apt_pid=$!

# The packaged program starts: unpacked, on a virtual display and with a /dev/shm of its own (no JACK
# server there, and no ALSA sequencer on a build machine, so no input device), it shows its
# last-resort report and ends with exit code 1 once the report is dismissed.
dpkg-deb -x "$deb" "$scratch/unpacked"
"$build/velmaro-sandbox" --private-jack --display -- bash -c '
  set -u
  JACK_DEFAULT_SERVER="velmaro-none-$$" "$1" >/dev/null 2>&1 &
  app=$!
  # Bounded waits for the effects: the report shown, then the program ended.
  if ! timeout 30 xdotool search --sync --name "^Anwendungsfehler$" >/dev/null 2>&1; then
    echo "the packaged program showed nothing"; kill $app; exit 1
  fi
  xdotool key Return
  rc=0; timeout 30 tail --pid=$app -f /dev/null || { echo "the packaged program did not end"; kill $app; exit 1; }
  wait $app || rc=$?
  [ "$rc" -eq 1 ] || { echo "expected exit code 1, got $rc"; exit 1; }
' _ "$scratch/unpacked/usr/bin/velmaro"
wait $apt_pid || { cat "$scratch/apt.log"; echo "the package would not install here"; exit 1; }
echo "install layout, desktop entry, metainfo and package (depends on $(printf '%s\n' "${owners[@]}" | sort -u | paste -sd' ')): fine"
