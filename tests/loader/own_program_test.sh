#!/bin/bash
# The daemon's own program learns its host and its own file in every way it
# can be started, now that the loader hands a path only to programs that
# are ours: the image through zav (ordinary, hyphen and PATH forms; the
# hyphen form is the one the run time's exec of a refused image uses) and
# through its launcher; the assimilated image through the kernel and zav;
# dropmoatd.elf with a store appended through zav and the kernel. Each must
# find its store: --ftrace names the daemon's functions from the store's
# symbol table, and, where a mount namespace can hide the host's zone files,
# TZ=Asia/Tokyo is read from the store.
#
#   own_program_test.sh ZAV IMAGE ELF
#
# Exit status 77 means skipped.
set -u
zav=$1 image=$2 elf=$3
[ -f "$image" ] || { echo "skip: the image $image was not built"; exit 77; }
if ! command -v zip >/dev/null || ! command -v unzip >/dev/null; then
  echo "skip: no zip or unzip"
  exit 77
fi

T=$(mktemp -d) || exit 1
chmod 700 "$T"
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0

mkdir "$T/bin" "$T/tmp" "$T/store"
cp "$image" "$T/bin/dropmoatd"
cp "$image" "$T/assimilated"
env -i PATH=/usr/bin:/bin sh "$T/assimilated" --assimilate >"$T/out" 2>&1 ||
  { cat "$T/out" >&2; echo "FAIL: --assimilate"; exit 1; }
[ "$(head -c 4 "$T/assimilated" | od -An -c | tr -d ' ')" = '177ELF' ] ||
  { echo "FAIL: the assimilated copy is no ELF file"; exit 1; }
# The plain program with a store of its own appended: the symbol table and
# the one zone file (zip -A mends the offsets for the new place).
(cd "$T/store" && unzip -q "$image" .symtab.amd64 usr/share/zoneinfo/Asia/Tokyo &&
  mv .symtab.amd64 .symtab && zip -q -X -r ../s.zip .symtab usr) || { echo "FAIL: store"; exit 1; }
cat "$elf" "$T/s.zip" >"$T/withstore"
chmod 755 "$T/withstore"
zip -q -A "$T/withstore" || { echo "FAIL: zip -A"; exit 1; }

# name | command line (words split by the shell); ARGS are appended
forms="image through zav|$zav $T/bin/dropmoatd
image, hyphen form|$zav - $T/bin/dropmoatd dropmoatd
image from PATH|$zav dropmoatd
image through its launcher|sh $T/bin/dropmoatd
assimilated through the kernel|$T/assimilated
assimilated through zav|$zav $T/assimilated
program with a store through the kernel|$T/withstore
program with a store through zav|$zav $T/withstore"

run() {  # command line, then the daemon's arguments
  local line=$1; shift
  # shellcheck disable=SC2086
  env -i PATH="$T/bin:/usr/bin:/bin" TMPDIR="$T/tmp" TZ="${tz:-UTC0}" $line "$@"
}

while IFS='|' read -r name line; do
  run "$line" --ftrace -h >"$T/out" 2>"$T/err"
  st=$?
  [ "$st" = 0 ] || fail "$name: --ftrace -h: status $st: $(head -c 300 "$T/err")"
  grep -q ' ftrace   GetOpts$' "$T/err" ||
    fail "$name: --ftrace names no functions: $(head -c 300 "$T/err")"
  grep -q '^Usage: dropmoatd' "$T/out" || fail "$name: no usage text on stdout"
done <<EOF
$forms
EOF

# Local time from the store, with the host's zone files hidden.
if [ "$(id -u)" != 0 ] || ! unshare -m true 2>/dev/null; then
  echo "zone from the store not checked: needs root and a mount namespace"
  exit "$failed"
fi
while IFS='|' read -r name line; do
  before=$(TZ=Asia/Tokyo date +%Y-%m-%dT%H)
  # shellcheck disable=SC2016,SC2086
  unshare -m sh -c '
    mount --bind /dev/null /etc/localtime 2>/dev/null
    mount -t tmpfs tmpfs /usr/share/zoneinfo || exit 99
    test -e /usr/share/zoneinfo/Asia/Tokyo && exit 98
    exec "$@" -W 10.1.2.3 -h' sh env -i PATH="$T/bin:/usr/bin:/bin" TMPDIR="$T/tmp" \
    TZ=Asia/Tokyo $line >/dev/null 2>"$T/err"
  st=$?
  after=$(TZ=Asia/Tokyo date +%Y-%m-%dT%H)
  [ "$st" = 0 ] || { fail "$name: zone: status $st: $(head -c 300 "$T/err")"; continue; }
  hour=$(grep '] whitelisted 10.1.2.3$' "$T/err" | head -n 1 | cut -c 1-13)
  [ "$hour" = "$before" ] || [ "$hour" = "$after" ] ||
    fail "$name: logged hour '$hour', Tokyo's is $before: $(head -c 300 "$T/err")"
done <<EOF
$forms
EOF
exit "$failed"
