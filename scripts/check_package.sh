#!/usr/bin/env bash
# Tries the Debian package as a new user would, in a fresh Debian 12 (bookworm) chroot made with
# debootstrap --variant=minbase from the machine's Debian mirror:
#   1. `apt-get install --no-install-recommends ./keldrin_*.deb` pulls every dependency: both
#      programs find every library they link, and the two they open at first use (libcrypto, ICU);
#   2. keldrin-headless, run by a new user in a fresh home, creates the vault and opens it again;
#   3. `man keldrin` and `man keldrin-headless` show the pages (man-db installed for it);
#   4. keldrin starts under Xvfb and shows its login view: the main window at the login size with
#      the page drawn in it (a screenshot is kept), and the welcome message box over it;
#   5. `apt-get purge keldrin` leaves no file of the package behind: every file the package
#      installed is gone, and the purge removed nothing else and left nothing new.
# The test tools of steps 3 and 4 are installed only after step 2, so that they cannot bring a
# library that the package forgot to depend on.
#
# Needs root (debootstrap, chroot, mounts). The minimal base system is made once and kept as a
# tarball in /var/cache/keldrin-check-chroot/ (KELDRIN_CHECK_CACHE), named by a hash of what went into
# it (the Debian suite, the variant and packages, the mirror, the architecture): it is made again when
# missing, or when one of those changes. Every try unpacks a clean copy of it, so each one starts
# from a fresh system. The packages apt downloads are kept in the same folder (archives/), for every
# clone on the machine, so that a rerun downloads nothing again. The screenshot and logs are left in
# build/package-check/out/.
#
# Usage: bash scripts/check_package.sh [path/to/keldrin_VERSION_ARCH.deb]
set -euo pipefail
cd "$(dirname "$0")/.."

if ((EUID != 0)); then
  exec sudo bash "$0" "$@"
fi

if (($# > 1)); then
  echo "usage: $0 [DEB]" >&2
  exit 2
fi
if (($# == 1)); then
  deb=$1
else
  version=$(sed -n 's/^project(keldrin VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
  deb=build/package/keldrin_${version}_$(dpkg --print-architecture).deb
fi
if [[ ! -f $deb ]]; then
  echo "check_package: no $deb: build it with bash scripts/package.sh" >&2
  exit 1
fi

say() { echo "check_package: $*"; }
start=$SECONDS

# The machine's own Debian mirror (one-line or deb822 sources), else Debian's redirector.
mirror_for() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2> /dev/null |
    awk '/^deb / { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z+]+:\/\//) { print $i; break } }
         /^URIs:/ { for (i = 2; i <= NF; ++i) print $i }' |
    grep -E "/$1/?\$" | head -n 1) || true
  echo "${uri:-http://deb.debian.org/$1}"
}
mirror=$(mirror_for debian)
security=$(mirror_for debian-security)

# The base system: what debootstrap is asked for, and where it is kept.
suite=bookworm
variant=minbase
include=() # packages debootstrap adds to the variant's
cache=${KELDRIN_CHECK_CACHE:-/var/cache/keldrin-check-chroot}
key=$(printf '%s\n' "$suite" "$variant" "${include[@]}" "$mirror" "$(dpkg --print-architecture)" | sha256sum | cut -c1-16)
base=$cache/$suite-$variant-$key.tar
archives=$cache/archives

mkdir -p build/package-check
work=$(realpath build/package-check)
# What an older version of this check downloaded into the clone starts the shared folder.
if [[ -d $work/archives && ! -d $archives ]]; then
  mkdir -p "$cache"
  mv "$work/archives" "$archives"
fi
rm -f "$work/bookworm-minbase.tar"
out=$work/out
root=$work/root
mkdir -p "$archives/partial" "$out"

# Everything mounted inside the chroot, and every process still running in it, is undone on exit;
# the chroot is removed only once nothing is mounted in it any more.
mounts=()
cleanup() {
  local pid link
  for pid in /proc/[0-9]*; do
    link=$(readlink "$pid/root" 2> /dev/null) || continue
    [[ $link == "$root" ]] && kill -KILL "${pid#/proc/}" 2> /dev/null
  done
  local i target
  for ((i = ${#mounts[@]} - 1; i >= 0; --i)); do
    umount "${mounts[i]}" 2> /dev/null || umount --lazy "${mounts[i]}" 2> /dev/null || true
  done
  # Mounts left by an earlier run that was killed, deepest first.
  { findmnt --list --noheadings --output TARGET | grep "^$root/" || true; } | sort -r | while read -r target; do
    umount "$target" 2> /dev/null || umount --lazy "$target" 2> /dev/null || true
  done
  if [[ -d $root ]]; then
    if grep -q "^$root/" <<< "$(findmnt --list --noheadings --output TARGET)"; then
      echo "check_package: something is still mounted under $root: not removing it" >&2
    else
      rm -rf --one-file-system "$root"
    fi
  fi
}
trap cleanup EXIT
mount_in() { # mount_in <target below root> <mount arguments...>
  mkdir -p "$root/$1"
  mount "${@:2}" "$root/$1"
  mounts+=("$root/$1")
}

cleanup
# One run at a time on the machine makes the base system or fills the archives, which every clone
# shares; the lock is held until this run ends.
exec {cache_lock}>> "$cache/lock"
flock "$cache_lock"
if [[ ! -f $base ]]; then
  say "making the $suite $variant system from $mirror (kept as $base)"
  mkdir -p "$root"
  debootstrap --variant="$variant" ${include[0]+--include="$(IFS=,; echo "${include[*]}")"} \
    --cache-dir="$archives" "$suite" "$root" "$mirror" > "$out/debootstrap.log" 2>&1 ||
    { tail -n 20 "$out/debootstrap.log" >&2; exit 1; }
  rm -f "$root"/var/cache/apt/archives/*.deb
  tar -C "$root" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf --one-file-system "$root"
  # Base systems made for other inputs are stale.
  find "$cache" -maxdepth 1 -name '*.tar' ! -path "$base" -delete
else
  say "reusing the $suite $variant system $base (made $(date -u -r "$base" +%F))"
fi
mkdir -p "$root"
tar -C "$root" -xf "$base"

cat > "$root/etc/apt/sources.list" << EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf" 2> /dev/null || true
# Where a proxy looks into HTTPS, apt inside needs the machine's certificates to trust it.
if [[ -d /etc/ssl/certs && $mirror$security == *https://* ]]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp -L /etc/ssl/certs/ca-certificates.crt "$root/usr/local/share/ca-certificates/machine.crt"
  mkdir -p "$root/etc/ssl/certs" && cp -L /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/"
fi
mount_in proc -t proc proc
mount_in sys -t sysfs sysfs
mount_in dev -t tmpfs -o mode=0755,nosuid tmpfs
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
  mounts+=("$root/dev/$node")
done
mount_in dev/pts -t devpts -o newinstance,ptmxmode=0666 devpts
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
mount_in dev/shm -t tmpfs -o mode=1777 tmpfs
mount_in tmp -t tmpfs -o mode=1777 tmpfs
mount_in var/cache/apt/archives --bind "$archives"
cp "$deb" "$root/tmp/"

say "installing $(basename "$deb") into the fresh system ($(((SECONDS - start))) s so far)"
set +e
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
  DEB="/tmp/$(basename "$deb")" /bin/bash -s > "$out/chroot.log" 2>&1 << 'EOF'
set -euo pipefail
say() { echo "check_package: $*"; }
fail() { echo "check_package: FAILED: $*"; exit 1; }
apt_get() { apt-get -q -y -o APT::Keep-Downloaded-Packages=true "$@"; }

# Every file outside the kernel's and apt's own folders, and outside the homes.
files() {
  find / -xdev \( -path /tmp -o -path /run -o -path /home -o -path /root -o -path /var/cache -o -path /var/log \
    -o -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o -print | sort
}

apt_get update > /dev/null
files > /tmp/before-install
packages_before=$(dpkg-query -W | wc -l)
apt_get install --no-install-recommends "$DEB"
dpkg-query -W -f='${Status}\n' keldrin | grep -qx 'install ok installed' || fail "keldrin is not installed"
say "apt installed keldrin with $(($(dpkg-query -W | wc -l) - packages_before - 1)) packages it depends on"

missing=$(ldd /usr/bin/keldrin /usr/bin/keldrin-headless | grep 'not found' || true)
[[ -z $missing ]] || fail "libraries not found: $missing"
# The libraries opened at first use: libcrypto.so.N from libsslN, libicuuc.so.N from libicuN.
depends=$(dpkg-query -W -f='${Depends}' keldrin)
ssl=$(grep -o 'libssl[0-9]*' <<< "$depends" | head -n 1)
icu=$(grep -o 'libicu[0-9]*' <<< "$depends" | head -n 1)
# The cache is read whole first: grep -q stops reading at the first match, and under pipefail the
# writer's broken pipe would count as a failure.
cache=$(ldconfig -p)
for library in "libcrypto.so.${ssl#libssl}" "libicuuc.so.${icu#libicu}"; do
  grep -q "^\s*$library " <<< "$cache" || fail "$library, which keldrin opens at its first use, is not installed"
done

# 2. A new user with a fresh home and an empty Documents folder.
useradd --create-home --shell /bin/bash alex
runuser -u alex -- mkdir /home/alex/Documents
headless() { runuser -u alex -- env -i HOME=/home/alex PATH=/usr/bin:/bin LC_ALL=C.UTF-8 keldrin-headless; }
answers=$(printf '%s\n' '{"cmd":"db_exists"}' '{"cmd":"validate_password","args":{"password":"correct horse"}}' \
  '{"cmd":"load_db","args":{"key":"correct horse"}}' '{"cmd":"add_new_section","args":{"sectionName":"Café"}}' \
  | headless)
expected=$(printf '%s\n' '{"ok":true,"value":false}' '{"ok":true,"value":true}' '{"ok":true,"value":null}' \
  '{"ok":true,"value":null}')
[[ $answers == "$expected" ]] || fail "keldrin-headless answered:"$'\n'"$answers"
vault=/home/alex/Documents/Keldrin/keldrin.crypt.bin
[[ $(stat -c '%U %a' "$vault") == 'alex 600' ]] || fail "the vault is $(stat -c '%U %a' "$vault" 2>&1)"
answers=$(printf '%s\n' '{"cmd":"db_exists"}' '{"cmd":"validate_password","args":{"password":"wrong"}}' \
  '{"cmd":"validate_password","args":{"password":"correct horse"}}' '{"cmd":"load_db","args":{"key":"correct horse"}}' \
  '{"cmd":"get_sidebar_data","args":{"search":"CAFÉ"}}' | headless)
expected=$(printf '%s\n' '{"ok":true,"value":true}' '{"ok":true,"value":false}' '{"ok":true,"value":true}' \
  '{"ok":true,"value":null}')
[[ $(head -n 4 <<< "$answers") == "$expected" && $(tail -n 1 <<< "$answers") == *'"Café"'* ]] ||
  fail "keldrin-headless did not open the vault again:"$'\n'"$answers"
say "keldrin-headless made a vault in a fresh home and opened it again ($(stat -c %s "$vault") bytes)"

# The test tools, with what they bring.
apt_get install --no-install-recommends man-db xvfb xdotool x11-utils x11-apps > /tmp/tools.log ||
  { cat /tmp/tools.log; fail "the test tools did not install"; }

# 3. The manual pages.
for page in keldrin keldrin-headless; do
  text=$(runuser -u alex -- env -i HOME=/home/alex PATH=/usr/bin:/bin LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=80 man "$page" 2>&1) ||
    fail "man $page: $text"
  head -n 1 <<< "$text" | grep -q "^${page^^}(1)" || fail "man $page shows:"$'\n'"$(head -n 5 <<< "$text")"
done
say "man keldrin and man keldrin-headless show the pages"

# 4. The app on a fresh X display, as the new user, with a fresh home again. In a network namespace
# of its own: the single-instance lock and X's sockets are in the abstract socket namespace, which
# the chroot would otherwise share with the machine (and with an app or X server running there).
rm -rf /home/alex/Documents/Keldrin
# X's socket folder, made by root as a booted system makes it: Xvfb run by a user cannot make it.
install -d -m 1777 /tmp/.X11-unix
unshare --net -- runuser -u alex -- env -i HOME=/home/alex PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
  bash -c '
    exec {displayfd}<> <(:)
    Xvfb -displayfd $displayfd -noreset -screen 0 1280x1024x24 -nolisten tcp > /tmp/xvfb.log 2>&1 &
    xvfb=$!
    read -r -t 30 -u $displayfd display_number || { echo "Xvfb did not start"; cat /tmp/xvfb.log; exit 1; }
    export DISPLAY=:$display_number
    keldrin > /tmp/keldrin.log 2>&1 &
    app=$!
    for ((i = 0; i < 600; ++i)); do
      main=$(xdotool search --onlyvisible --name "^Keldrin - Password Manager\$" 2> /dev/null | head -n 1) && [[ -n $main ]] && break
      kill -0 $app 2> /dev/null || break
      sleep 0.1
    done
    if [[ -z ${main-} ]]; then echo "no main window"; kill $app $xvfb 2> /dev/null; exit 1; fi
    # The page is drawn once the window shows more than the web view'"'"'s plain background.
    for ((i = 0; i < 100; ++i)); do
      xwd -silent -id "$main" > /tmp/first.xwd
      colours=$(od -An -v -tx4 -w4 -j $(( $(stat -c %s /tmp/first.xwd) - 250 * 200 * 4 )) /tmp/first.xwd | sort -u | wc -l)
      ((colours > 1)) && break
      sleep 0.1
    done
    sleep 1
    xwd -silent -id "$main" > /tmp/login.xwd
    xwininfo -id "$main" > /tmp/login.xwininfo
    xdotool search --onlyvisible --name "^Keldrin - PasswordManager\$" > /tmp/boxes || true
    xwd -silent -root > /tmp/screen.xwd
    kill $app
    wait $app 2> /dev/null || true
    kill $xvfb
    echo "$colours" > /tmp/colours
  ' || fail "keldrin did not show its window: $(cat /tmp/keldrin.log)"
size=$(awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }' /tmp/login.xwininfo)
[[ $size == 250x200 ]] || fail "the main window is $size, not the login size 250x200"
(($(cat /tmp/colours) > 1)) || fail "the main window shows only one colour: the page was not drawn"
[[ -s /tmp/boxes ]] || fail "no welcome message box over the login view"
say "keldrin showed its login view under Xvfb (window $size, $(cat /tmp/colours) colours) and the welcome box"

# 5. Purge.
dpkg-query -L keldrin | sort > /tmp/package-paths
files > /tmp/before-purge
apt_get purge keldrin
files > /tmp/after-purge
left=$(comm -12 /tmp/package-paths /tmp/after-purge | while read -r path; do
  [[ -d $path ]] || echo "$path"
done)
[[ -z $left ]] || fail "files of the package left after the purge:"$'\n'"$left"
# Besides the package's own files the purge may remove what was made for it (the icon cache), but
# nothing that was there before keldrin came, and it adds nothing.
removed_other=$(comm -23 /tmp/before-purge /tmp/after-purge | comm -23 - /tmp/package-paths | comm -12 - /tmp/before-install)
added=$(comm -13 /tmp/before-purge /tmp/after-purge)
if [[ -n $removed_other || -n $added ]]; then
  fail "the purge also removed:"$'\n'"$removed_other"$'\n'"and added:"$'\n'"$added"
fi
named=$(files | grep -i keldrin; ls /var/lib/dpkg/info/keldrin.* 2> /dev/null) || true
[[ -z $named ]] || fail "left after the purge:"$'\n'"$named"
say "apt-get purge keldrin removed all $(wc -l < /tmp/package-paths) paths of the package and left nothing behind"
EOF
status=$?
set -e
cp "$root/tmp/login.xwd" "$root/tmp/screen.xwd" "$root/tmp/keldrin.log" "$root/tmp/xvfb.log" "$root/tmp/tools.log" "$out/" 2> /dev/null || true
grep '^check_package: ' "$out/chroot.log" || true
if ((status != 0)); then
  tail -n 40 "$out/chroot.log" >&2
  echo "check_package: failed (log: $out/chroot.log)" >&2
  exit 1
fi
# The screenshots as PNG, for people to look at.
if command -v python3 > /dev/null; then
  for shot in login screen; do
    python3 - "$out/$shot.xwd" "$out/$shot.png" << 'EOF' || true
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
fields = struct.unpack('>25I', data[:100])
header_size, width, height, byte_order = fields[0], fields[4], fields[5], fields[7]
bytes_per_line, colours = fields[12], fields[19]
step, start = bytes_per_line // width, header_size + colours * 12
# Pixels of four bytes, blue first (least significant byte first) or last: rows of red, green, blue.
red, green, blue = (2, 1, 0) if byte_order == 0 else (1, 2, 3)
rows = bytearray()
for y in range(height):
    line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
    row = bytearray(width * 3)
    row[0::3], row[1::3], row[2::3] = line[red::step], line[green::step], line[blue::step]
    rows += b'\0' + row
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
open(sys.argv[2], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
                              + chunk(b'IDAT', zlib.compress(bytes(rows))) + chunk(b'IEND', b''))
EOF
  done
  say "screenshots: $out/login.png (the window), $out/screen.png (the screen)"
fi
say "passed in $((SECONDS - start)) s"
