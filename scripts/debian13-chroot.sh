#!/usr/bin/env bash
# Runs the README's test command for the release suite on Debian 13 (trixie), in a chroot made with
# debootstrap from the package registry this machine's apt already uses: a copy of the source tree,
# then `bash scripts/install-deps.sh` and `VELMARO_TEST_PRESETS=release bash scripts/test.sh` inside,
# as a new user on a fresh Debian 13 machine would run them. Must run as root (CI does).
#
# The chroot is cached between runs on the same machine (VELMARO_CHROOT_CACHE, default
# /var/cache/velmaro): it is made afresh when scripts/install-deps.sh changes or after a week, so it
# stays what a fresh install gives. Compiler output is cached there too (ccache), so a second run
# builds in a fraction of the time.
#
# With arguments, runs them in the chroot's copy of the tree instead of the test command (after
# install-deps.sh), e.g. `bash scripts/debian13-chroot.sh bash scripts/run.sh`.
#
# Everything runs in a mount and PID namespace of its own: the mounts (/proc, /dev, /dev/shm, /sys,
# /tmp) vanish with it, whether the run passes, fails or is killed, and no process started inside
# outlives it.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
suite=trixie
cache=${VELMARO_CHROOT_CACHE:-/var/cache/velmaro}
root=$cache/$suite-chroot
ccache_dir=$cache/$suite-ccache
start=$SECONDS
say() { printf '[debian13 %4ds] %s\n' $((SECONDS - start)) "$*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "debian13-chroot.sh: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi

# The host's own tools for it: debootstrap (and unshare/setpriv from util-linux, always there).
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null ||
    { apt-get update -q >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null; }
fi

# The registry: the mirror this machine's apt fetches its own release from, and its security archive.
host_codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
targets=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' 2>/dev/null | sort -u)
mirror=$(awk -v s="$host_codename" '$1 == s { print $2; exit }' <<<"$targets")
security=$(awk -v s="$host_codename-security" '$1 == s { print $2; exit }' <<<"$targets")
if [ -z "$mirror" ]; then
  apt-get update -q >/dev/null
  targets=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' | sort -u)
  mirror=$(awk -v s="$host_codename" '$1 == s { print $2; exit }' <<<"$targets")
  security=$(awk -v s="$host_codename-security" '$1 == s { print $2; exit }' <<<"$targets")
fi
if [ -z "$mirror" ]; then
  echo "debian13-chroot.sh: no Debian mirror for '$host_codename' in this machine's apt sources" >&2
  exit 1
fi

mkdir -p "$cache"
# One run at a time per cache: a second CI run on the machine waits for the first.
exec 9>"$cache/$suite.lock"
flock 9

# What the cached chroot was made from: install-deps.sh's package list, this script's setup steps and
# the registry. A change in any, or a week's age, makes it anew, so that it holds what a fresh
# install of today's list gives (install-deps.sh runs in it at every run all the same).
stamp=$( (sed -n '/^PACKAGES=(/,/^)/p' scripts/install-deps.sh; sed -n '/^  # setup:begin/,/^  # setup:end/p' "$0"
          echo "$mirror $security") | sha256sum | cut -d' ' -f1)
if [ -f "$root/.velmaro-stamp" ] && [ "$(cat "$root/.velmaro-stamp")" = "$stamp" ] &&
   [ -z "$(find "$root/.velmaro-stamp" -mtime +7)" ]; then
  say "reusing the cached $suite chroot ($root)"
  fresh=""
else
  # setup:begin
  say "making a $suite chroot with debootstrap from $mirror"
  rm -rf --one-file-system "$root"
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 30 "$cache/debootstrap.log" >&2; exit 1; }
  {
    echo "deb $mirror $suite main"
    echo "deb $mirror $suite-updates main"
    [ -z "$security" ] || echo "deb $security $suite-security main"
  } >"$root/etc/apt/sources.list"
  # setup:end
  fresh=yes
  say "chroot made"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$ccache_dir"

# A fresh copy of the tree as a clone has it (tracked files, and new ones not ignored): no build
# folder of this machine's release comes along.
rm -rf --one-file-system "$root/work"
mkdir -p "$root/work/velmaro"
git ls-files -z --cached --others --exclude-standard | tar -C "$src" --null --ignore-failed-read -T - -cf - | tar -C "$root/work/velmaro" -xf -

# Inside: mounts in a namespace of our own, then the README's commands. The shell inside is the PID
# namespace's first process: when it ends, the kernel ends whatever is left in there.
inside=$(cat <<'EOF'
set -euo pipefail
root=$1 ccache_dir=$2 fresh=$3 stamp=$4
shift 4
mount --bind "$root" "$root"            # a mount point of its own: the tests make / private in their namespaces
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" 2>/dev/null || true
mount -t tmpfs -o mode=1777 tmp "$root/tmp"
mount -t tmpfs -o mode=0755 run "$root/run"
mkdir -p "$root/var/cache/ccache"
mount --bind "$ccache_dir" "$root/var/cache/ccache"
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" FRESH="$fresh" STAMP="$stamp" \
  bash -euo pipefail -c '
    cd /work/velmaro
    echo "=== Debian $(cat /etc/debian_version): bash scripts/install-deps.sh"
    bash scripts/install-deps.sh
    # What every run here has beside the README commands: ccache for the cached compiler output, and
    # gdb, with which a test whose program does not end shows where each of its threads waits.
    for tool in ccache gdb; do
      command -v $tool >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $tool >/dev/null
    done
    echo "=== packages installed"
    # The stamp only once the packages are in: a chroot whose install broke is made anew next time.
    [ -z "$FRESH" ] || echo "$STAMP" >/.velmaro-stamp
    git init -q && git add -A
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=/var/cache/ccache CCACHE_BASEDIR=/work
    [ $# -eq 0 ] || exec "$@"
    VELMARO_TEST_PRESETS=release bash scripts/test.sh
  ' inner "$@"
EOF
)
if [ $# -gt 0 ]; then say "running in the chroot: $*"; else say "running the release suite in the chroot"; fi
status=0
# shellcheck disable=SC2016
unshare --mount --propagation private --pid --fork --kill-child bash -c "$inside" inside "$root" "$ccache_dir" "$fresh" "$stamp" "$@" \
  2>&1 | while IFS= read -r line; do
    # ctest's own lines pass through unchanged, so that whatever reads the log finds its summary as
    # ctest writes it; the step's time goes on a line of its own before them.
    case $line in
      "==="*) say "$line" ;;
      "Test project"* | *"tests passed"*) say "ctest:"; printf '%s\n' "$line" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done || status=$?
say "done, exit code $status"
exit "$status"
