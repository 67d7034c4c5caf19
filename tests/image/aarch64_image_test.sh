#!/bin/bash
# The image's aarch64 half, run for real: inside a user and mount namespace
# of its own the test registers qemu-aarch64-static as the binfmt handler of
# aarch64 ELF files (tests/loader/aarch64/binfmt.sh), so the kernel starts them as
# an aarch64 machine would and nothing outside the namespace changes.
#
#   aarch64_image_test.sh BUILD APPLE_LOADER
#
# BUILD is the build directory (the image, its programs and loaders, and
# Debian's arm64 busybox that ./dev unpacks into aarch64-busybox/);
# APPLE_LOADER the Apple-silicon loader source compiled for Linux aarch64.
# The handler is registered as Debian's qemu-user-static registers it
# (tests/loader/aarch64/binfmt.sh says why). The shells that run the launcher:
# Debian's arm64 busybox, an aarch64 program whose uname is qemu's, so the
# script's own branch runs as on an aarch64 machine; and the host's dash
# with a uname that answers aarch64, which needs nothing fetched. Exit
# status 77: skipped.
set -u
# shellcheck source=../loader/aarch64/binfmt.sh
. "$(dirname "$0")/../loader/aarch64/binfmt.sh"
[ "${1:-}" = --inside ] || aarch64_enter_namespace "$0" --inside "$@" || exit 77
shift
B=$1 apple=$2
image=$B/dropmoatd zav64=$B/zav-aarch64 elf64=$B/dropmoatd-aarch64.elf
busybox=$B/aarch64-busybox/bin/busybox
why=$(aarch64_binfmt_register as-debian) || { echo "SKIP: $why"; exit 77; }
for f in "$image" "$zav64" "$elf64" "$apple" "$B/zav" "$B/zav-apple.c"; do
  [ -f "$f" ] || { echo "FAIL: $f is missing (not built?)"; exit 1; }
done
"$zav64" - /bin/true true 2>/dev/null; [ $? -ne 126 ] || { echo "SKIP: the handler does not start aarch64 files"; exit 77; }

T=$(mktemp -d) || exit 1
trap 'rm -rf "$T"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

"$B/dropmoatd.elf" -h >"$T/usage" 2>&1
mkdir "$T/fake"
printf '#!/bin/sh\necho aarch64\n' >"$T/fake/uname"
chmod 755 "$T/fake/uname"

# name | shell | PATH
shells="host dash, uname answering aarch64|/bin/dash|$T/fake:/usr/bin:/bin"
if [ -x "$busybox" ]; then
  shells="$shells
Debian's arm64 busybox sh|$busybox sh|/usr/bin:/bin"
else
  echo "note: no $busybox (./dev fetches it); the host shell alone runs the launcher"
fi

# The launcher on an aarch64 machine: member 2 becomes the cache file, and
# the aarch64 program prints the usage text; the next start uses the cache.
n=0
while IFS='|' read -r name shell path; do
  n=$((n + 1))
  d=$T/shell$n
  mkdir -p "$d/tmp"
  for start in first cached; do
    # shellcheck disable=SC2086
    env -i PATH="$path" TMPDIR="$d/tmp" HOME=/nonexistent $shell "$image" -h >"$d/out" 2>"$d/err"
    st=$?
    [ "$st" = 0 ] || fail "$name, $start start: status $st: $(head -c 300 "$d/err")"
    cmp -s "$d/out" "$T/usage" || fail "$name, $start start: not the usage text: $(head -c 200 "$d/out")"
    cmp -s "$d/tmp/.zav-1.10" "$zav64" || fail "$name, $start start: the cache file is not build/zav-aarch64"
    [ "$(ls -A "$d/tmp")" = .zav-1.10 ] || fail "$name, $start start: left $(ls -A "$d/tmp")"
  done
done <<<"$shells"

# The loaders run the image directly.
# name | loader
loaders="zav-aarch64|$zav64
the Apple-silicon source built for Linux|$apple"
while IFS='|' read -r name loader; do
  "$loader" "$image" -h >"$T/out" 2>"$T/err"
  st=$?
  [ "$st" = 0 ] || fail "$name: status $st: $(head -c 300 "$T/err")"
  cmp -s "$T/out" "$T/usage" || fail "$name: not the usage text"
done <<<"$loaders"

# The aarch64 run time's exec of an image (zavexec_probe, built like the
# daemon's program): the kernel refuses the image, and the cache file under
# TMPDIR, else under HOME, runs it. /bin/sh, the last resort, is a stand-in
# that leaves a mark, so a start through the launcher would show.
probe=$B/aarch64/zavexec_probe
if [ -x "$probe" ]; then
  printf '#!/bin/bash\ntouch %s/sh-ran\nexit 99\n' "$T" >"$T/sh"
  chmod 755 "$T/sh"
  mount --bind "$T/sh" /bin/sh || fail "cannot put a stand-in over /bin/sh"
  # name | directory of the cache file | environment
  rows="cache file under TMPDIR|$T/x/tmp|TMPDIR=$T/x/tmp HOME=/nonexistent
cache file under HOME|$T/y/home|HOME=$T/y/home"
  while IFS='|' read -r name dir vars; do
    mkdir -p "$dir"
    cp "$zav64" "$dir/.zav-1.10"
    # shellcheck disable=SC2086
    env -i PATH=/usr/bin:/bin $vars "$probe" "$image" -h >"$T/out" 2>"$T/err"
    st=$?
    [ "$st" = 0 ] || fail "run time's exec, $name: status $st: $(cat "$T/err")"
    cmp -s "$T/out" "$T/usage" || fail "run time's exec, $name: not the usage text"
    [ ! -e "$T/sh-ran" ] || fail "run time's exec, $name: went through /bin/sh"
  done <<<"$rows"
  umount /bin/sh
else
  fail "$probe is missing (not built?)"
fi

# Assimilated on aarch64: only bytes 0 to 63 change, they are the aarch64
# header (e_machine 183, e_phoff of the aarch64 table), and the kernel
# starts the file itself.
while IFS='|' read -r name shell path; do
  a=$T/assim
  cp "$image" "$a"
  # shellcheck disable=SC2086
  env -i PATH="$path" $shell "$a" --assimilate >"$T/out" 2>"$T/err"
  st=$?
  [ "$st" = 0 ] || fail "$name, --assimilate: status $st: $(cat "$T/err")"
  [ "$(cmp -l "$image" "$a" | awk '$1 > 64' | wc -l)" = 0 ] || fail "$name, --assimilate changed bytes after 63"
  readelf -hW "$a" >"$T/h" 2>"$T/herr"
  grep -q 'Machine: *AArch64' "$T/h" || fail "$name, --assimilate: readelf -h: $(grep Machine "$T/h")"
  [ ! -s "$T/herr" ] || fail "$name, --assimilate: readelf -h warns: $(cat "$T/herr")"
  "$a" -h >"$T/out" 2>"$T/err" || fail "$name: the assimilated copy, started by the kernel: status $?: $(cat "$T/err")"
  cmp -s "$T/out" "$T/usage" || fail "$name: the assimilated copy prints no usage text"
done <<<"$shells"

# Independent readers. readelf -l of the assimilated copy names the aarch64
# program's loads; the program's bytes, from the first (at 0x800000000) to
# the end of the last one's file bytes, are a complete aarch64 ELF program
# that readelf reads without a warning and the kernel starts.
readelf -lW "$a" >"$T/l" 2>"$T/lerr"
[ ! -s "$T/lerr" ] || fail "readelf -l of the assimilated copy warns: $(cat "$T/lerr")"
place= end=0
while read -r type offset vaddr paddr filesz rest; do
  [ "$type" = LOAD ] || continue
  [ "$vaddr" = 0x0000000800000000 ] && place=$offset
  [ $((vaddr)) -ge $((0x800000000)) ] && [ $((offset + filesz)) -gt "$end" ] && end=$((offset + filesz))
done <"$T/l"
if [ -z "$place" ]; then
  fail "readelf -l of the assimilated copy shows no load at 0x800000000"
else
  dd if="$image" of="$T/mapped" bs=4096 iflag=skip_bytes,count_bytes skip=$((place)) count=$((end - place)) 2>/dev/null
  chmod 755 "$T/mapped"
  readelf -lhW "$T/mapped" >"$T/m" 2>"$T/merr"
  [ ! -s "$T/merr" ] || fail "readelf -lh of the program as mapped from the image warns: $(cat "$T/merr")"
  grep -q 'Machine: *AArch64' "$T/m" || fail "the program as mapped: not an aarch64 ELF header"
  grep -q 'Type: *EXEC' "$T/m" || fail "the program as mapped: not ET_EXEC"
  [ "$(awk '/Entry point/ {print $4}' "$T/m")" = "$(awk '/Entry point/ {print $4}' "$T/h")" ] ||
    fail "the program as mapped: its entry is not the aarch64 statement's"
  "$T/mapped" -h >"$T/out" 2>&1 || fail "the program as mapped, started by the kernel: status $?"
  cmp -s "$T/out" "$T/usage" || fail "the program as mapped prints no usage text"
fi

# The gzip members that the launcher names (dd's skip and count), each
# whole; member 1, 2 and 3 are build/zav, build/zav-aarch64 and the
# Apple-silicon source. The zip store reads clean with the new entry.
k=0
for want in "$B/zav" "$zav64" "$B/zav-apple.c"; do
  k=$((k + 1))
  # shellcheck disable=SC2046
  set -- $(head -c 8192 "$image" | grep -a -o 'skip=[0-9]* *count=[0-9]* *bs=1 ' |
    sed 's/skip=\([0-9]*\) *count=\([0-9]*\).*/\1 \2/' | sort -n -u | sed -n "${k}p")
  if [ $# -ne 2 ]; then
    fail "gzip member $k: the launcher names no skip and count for it"
    continue
  fi
  dd if="$image" bs=1 skip="$1" count="$2" 2>/dev/null >"$T/member$k.gz"
  gzip -t "$T/member$k.gz" || fail "gzip -t of member $k"
  gzip -dc "$T/member$k.gz" | cmp -s - "$want" || fail "gzip member $k is not $want"
done
unzip -tq "$image" >"$T/zip" 2>&1 || fail "unzip -t: $(cat "$T/zip")"
unzip -l "$image" | grep -q ' \.symtab\.arm64$' || fail "unzip -l lists no .symtab.arm64"

# --ftrace names the aarch64 program's functions (nm, from its own ELF
# file, is the reference); a zone named by TZ comes from the store: the
# host's zone files are hidden.
"$zav64" "$image" --ftrace -h 2>"$T/ftrace" >/dev/null
for f in main GetOpts; do
  grep -q "ftrace *$f\$" "$T/ftrace" || fail "--ftrace names no $f: $(head -c 300 "$T/ftrace")"
  nm -C "$elf64" | grep -q " T $f(" || nm "$elf64" | grep -q " T $f\$" || fail "nm of $elf64 lists no $f"
done
# --strace's wrappers see the aarch64 program's calls as they see the
# x86-64 one's: the same calls, in the same order, before the usage text.
"$zav64" "$image" --strace -h 2>"$T/strace64" >/dev/null
"$B/dropmoatd.elf" --strace -h 2>"$T/strace86" >/dev/null
calls() { sed -n 's/^[^ ]* strace \([a-z_0-9]*\)(.*/\1/p' "$1"; }
[ -n "$(calls "$T/strace64")" ] || fail "--strace on aarch64 traces nothing: $(head -c 300 "$T/strace64")"
[ "$(calls "$T/strace64")" = "$(calls "$T/strace86")" ] ||
  fail "--strace: the aarch64 program's calls differ: $(calls "$T/strace64" | tr '\n' ' ')"
mount -t tmpfs none /usr/share/zoneinfo || fail "cannot hide the host's zone files"
tokyo_before=$(date -u -d '+9 hours' +%Y-%m-%dT%H)
TZ=Asia/Tokyo "$zav64" "$image" --ftrace -h 2>"$T/tokyo" >/dev/null
tokyo_after=$(date -u -d '+9 hours' +%Y-%m-%dT%H)
got=$(head -c 13 "$T/tokyo")
[ "$got" = "$tokyo_before" ] || [ "$got" = "$tokyo_after" ] ||
  fail "TZ=Asia/Tokyo from the store: timestamp $got, expected $tokyo_before"

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
