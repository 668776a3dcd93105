#!/usr/bin/env bash
# Runs one command in a throw-away QEMU guest that has an ALSA sequencer, and exits with its status.
#
#   scripts/alsa-guest.sh [--timeout SECONDS] COMMAND [ARGS...]
#   scripts/alsa-guest.sh --prepare        (only prepares the cached kernel and initramfs)
#
# The build machines' kernel has no sound support, so /dev/snd/seq cannot exist there. The guest
# boots Debian's own kernel (unpacked from its package, never installed) under software emulation,
# loads the sequencer and its dummy client ("Midi Through") as modules, and sees the host's root
# read-only through 9p under an overlay whose upper layer lives in the guest's memory. The command
# runs there as root, in the caller's working directory, with the caller's environment (less what
# names the host's desktop) plus VELMARO_ALSA_GUEST=1, which turns the ALSA tests' skip into a
# failure. Its output and exit status come back through a second, writable 9p share: the serial
# console is far too slow for a test log.
#
# Build on the host before, never in the guest: what the guest writes is thrown away when it stops,
# and host files must not change while it runs (the guest caches them).
#
# The kernel, its modules and the initramfs are prepared once under $VELMARO_ALSA_GUEST_CACHE
# (default /var/cache/velmaro/alsa-guest) and prepared afresh when the kernel package that
# linux-image-amd64 depends on changes its version; the version in use is in the cache's `stamp`.
# The whole run is bounded by `timeout`; whatever happens, no process this script started outlives
# it.
set -euo pipefail

CACHE=${VELMARO_ALSA_GUEST_CACHE:-/var/cache/velmaro/alsa-guest}
LIMIT=1800
# The modules the guest loads, with everything they depend on, in modprobe's order.
MODULES=(virtio_pci 9pnet_virtio 9p overlay snd-seq snd-seq-dummy snd-hrtimer)

die() {
  echo "alsa-guest: $*" >&2
  exit 125
}

prepare_only=0
while [ $# -gt 0 ]; do
  case $1 in
    --prepare) prepare_only=1 ;;
    --timeout)
      LIMIT=$2
      shift
      ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done
[ $prepare_only = 1 ] || [ $# -gt 0 ] || die "usage: $0 [--timeout SECONDS] COMMAND [ARGS...] | --prepare"

# The kernel package that linux-image-amd64 depends on now, with its version ("name=version").
wanted_kernel() {
  local pkg version
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n1)
  [ -n "$pkg" ] || return 0
  version=$(apt-cache policy "$pkg" 2>/dev/null | sed -n 's/^ *Candidate: *//p')
  [ -n "$version" ] && [ "$version" != "(none)" ] && echo "$pkg=$version"
}

prepare() {
  local want=$1 pkg=${1%%=*} kver ko offset
  echo "alsa-guest: preparing the guest from $want in $CACHE" >&2
  work=$(mktemp -d)
  (cd "$work" && apt-get download -q "$want" >/dev/null 2>&1) || {
    # The package lists may be older than the mirror: refresh them once.
    apt-get update -q >/dev/null && (cd "$work" && apt-get download -q "$want" >/dev/null)
  } || die "cannot download $want"
  dpkg-deb -x "$work"/"${pkg}"_*.deb "$work/root"
  kver=$(basename "$(ls -d "$work"/root/lib/modules/*/)")
  depmod -b "$work/root" "$kver"

  # The plain ELF kernel inside the compressed vmlinuz: unpacking it under emulation costs seconds
  # at every boot. It is the xz stream that starts at the magic FD 37 7A 58 5A 00.
  offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$work/root/boot/vmlinuz-$kver" | head -n1 | cut -d: -f1)
  [ -n "$offset" ] || die "no xz stream in vmlinuz-$kver"
  tail -c +$((offset + 1)) "$work/root/boot/vmlinuz-$kver" | xz -dc --single-stream >"$work/vmlinux" 2>/dev/null ||
    [ -s "$work/vmlinux" ] || die "cannot unpack vmlinuz-$kver"

  # The initramfs: a static busybox, the modules (uncompressed: busybox's insmod reads plain ones)
  # in load order, and /init.
  local initrd=$work/initrd
  mkdir -p "$initrd"/{bin,mod,proc,sys,dev,lower,rw,merged}
  cp /bin/busybox "$initrd/bin/busybox"
  : >"$initrd/mod/order"
  while read -r ko; do
    local name
    name=$(basename "${ko%.xz}")
    name=${name%.zst}
    grep -qx "$name" "$initrd/mod/order" && continue
    case $ko in
      *.xz) xz -dc "$ko" >"$initrd/mod/$name" ;;
      *.zst) zstd -qdc "$ko" >"$initrd/mod/$name" ;;
      *) cp "$ko" "$initrd/mod/$name" ;;
    esac
    echo "$name" >>"$initrd/mod/order"
  done < <(for m in "${MODULES[@]}"; do
    modprobe -d "$work/root" -S "$kver" --show-depends "$m" | sed -n 's/^insmod \([^ ]*\).*/\1/p'
  done)
  grep -q '^snd-seq-dummy\.ko$' "$initrd/mod/order" || die "the kernel has no snd-seq-dummy module"
  cat >"$initrd/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
stop() { sync; poweroff -f; }
for m in $(cat /mod/order); do insmod "/mod/$m" || { echo "guest: insmod $m failed"; stop; }; done
mount -t 9p -o trans=virtio,version=9p2000.L,cache=loose,ro,msize=512000 hostroot /lower || stop
mount -t tmpfs -o size=75% tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /merged || stop
m=/merged
mount -t devtmpfs dev $m/dev
mkdir -p $m/dev/shm $m/dev/pts
mount -t tmpfs tmpfs $m/dev/shm
mount -t devpts devpts $m/dev/pts
mount -t proc proc $m/proc
mount -t sysfs sys $m/sys
mount -t tmpfs tmpfs $m/run
mkdir -p $m/run/alsa-guest
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 out $m/run/alsa-guest || stop
# The guest's /tmp is a fresh one; a command's folder under the host's /tmp (a clone made there)
# stays in view on top of it.
work=$(cat $m/run/alsa-guest/workdir)
case $work in
  /tmp | /tmp/*) mkdir -p /keep && mount -o bind "$m$work" /keep || stop ;;
  *) work="" ;;
esac
mount -t tmpfs tmpfs $m/tmp
[ -z "$work" ] || { mkdir -p "$m$work" && mount -o move /keep "$m$work"; } || stop
echo booted >$m/run/alsa-guest/booted
chroot $m /bin/bash /run/alsa-guest/command >$m/run/alsa-guest/output 2>&1
echo $? >$m/run/alsa-guest/status.new
mv $m/run/alsa-guest/status.new $m/run/alsa-guest/status
umount $m/run/alsa-guest
stop
INIT
  chmod +x "$initrd/init"
  (cd "$initrd" && find . | busybox cpio -o -H newc 2>/dev/null) >"$work/initrd.cpio"

  local fresh=$CACHE.new.$$
  rm -rf "$fresh"
  mkdir -p "$fresh"
  mv "$work/vmlinux" "$work/initrd.cpio" "$fresh/"
  echo "$want recipe=$recipe" >"$fresh/stamp"
  rm -rf "$CACHE.old.$$"
  [ -e "$CACHE" ] && mv "$CACHE" "$CACHE.old.$$"
  mv "$fresh" "$CACHE"
  rm -rf "$CACHE.old.$$" "$work"
  work=""
}

# What this script made and started, ended and removed however it stops.
work=""
share=""
qemu_pid=""
tail_pid=""
finish() {
  [ -z "$tail_pid" ] || kill "$tail_pid" 2>/dev/null || true
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill -TERM "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  [ -z "$work" ] || rm -rf "$work"
  [ -z "$share" ] || rm -rf "$share"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# Prepares under a lock, so two callers at once prepare it only once.
mkdir -p "$(dirname "$CACHE")"
exec 9>"$CACHE.lock"
flock 9
# The stamp names the kernel package and the recipe (this script's preparation, /init included):
# a change of either prepares the guest afresh.
recipe=$(declare -f prepare | sha256sum | cut -c1-16)
want=$(wanted_kernel || true)
have=$(cat "$CACHE/stamp" 2>/dev/null || true)
if [ -n "$want" ]; then
  [ "$want recipe=$recipe" = "$have" ] || prepare "$want"
elif [ "${have##* recipe=}" != "$recipe" ]; then
  # Without package lists apt knows no kernel package yet.
  apt-get update -q >/dev/null
  want=$(wanted_kernel) || die "apt knows no kernel package for linux-image-amd64"
  prepare "$want"
fi
flock -u 9
[ $prepare_only = 0 ] || exit 0

# The exchange folder: the command in, its output and status out.
share=$(mktemp -d)

{
  # The caller's environment, less what ties a program to the host's desktop or session.
  export -p | grep -Ev '^declare -x (DISPLAY|WAYLAND_DISPLAY|XDG_RUNTIME_DIR|DBUS_SESSION_BUS_ADDRESS|XAUTHORITY|JACK_[A-Z_]*|PIPEWIRE_[A-Z_]*|TMPDIR)='
  echo "export VELMARO_ALSA_GUEST=1"
  printf 'cd %q || exit 125\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  printf '\n'
} >"$share/command"
: >"$share/output"
printf '%s\n' "$PWD" >"$share/workdir"

# Two emulated processors, one thread of the host each: the program, its X server and the test
# driving it then run side by side instead of taking turns on one.
cpus=${VELMARO_ALSA_GUEST_CPUS:-$(($(nproc) < 2 ? 1 : 2))}
# timeout ends QEMU at the limit (and kills it 10 s later if it lingers); QEMU's own children are
# its threads only.
timeout --kill-after=10 "$LIMIT" qemu-system-x86_64 \
  -accel tcg -cpu max -smp "$cpus" -m "${VELMARO_ALSA_GUEST_MEMORY:-2048}" \
  -nographic -no-reboot -nic none -monitor none -serial file:"$share/console" \
  -kernel "$CACHE/vmlinux" -initrd "$CACHE/initrd.cpio" \
  -append "console=ttyS0 quiet loglevel=1 panic=-1" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$share",mount_tag=out,security_model=none,multidevs=remap \
  </dev/null >/dev/null 2>"$share/qemu.err" &
qemu_pid=$!
launched=$(date +%s.%N)
# The command's output as it comes.
tail -n +1 -f --pid="$qemu_pid" "$share/output" &
tail_pid=$!
rc=0
wait "$qemu_pid" || rc=$?
qemu_pid=""
wait "$tail_pid" 2>/dev/null || true
tail_pid=""

if [ -f "$share/status" ]; then
  # The time from QEMU's start to the command's: the guest's boot.
  echo "alsa-guest: the guest booted in $(awk -v a="$launched" -v b="$(stat -c %.3Y "$share/booted")" 'BEGIN { printf "%.1f", b - a }') s" >&2
  exit "$(cat "$share/status")"
fi
[ "$rc" -ne 124 ] || echo "alsa-guest: the guest did not finish within $LIMIT s" >&2
[ -f "$share/booted" ] || {
  echo "alsa-guest: the guest did not boot; its console said:" >&2
  tail -n 40 "$share/console" >&2 || true
  cat "$share/qemu.err" >&2 || true
}
die "the command's status did not come back"
