#!/bin/sh
# The shipped image started from a shell, through zav, and natively after
# --assimilate; then zavtool info on it and on damaged copies.
#
# usage: launcher_image_test.sh IMAGE ZAVTOOL LOADER
# Exits 77 (skip) when the image has not been built.
set -u

image=$1 zavtool=$2 loader=$3
if [ ! -f "$image" ] || [ ! -x "$zavtool" ] || [ ! -f "$loader" ]; then
  echo "skip: $image, $zavtool or $loader not built"
  exit 77
fi
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
image=$(abs "$image") zavtool=$(abs "$zavtool") loader=$(abs "$loader")

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher_image.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A fresh world: $w with home/, tmp/, cwd/, bin/ (first on PATH, no zav).
world() {
  w=$work/$1
  rm -rf "$w"
  mkdir -p "$w/home" "$w/tmp" "$w/cwd" "$w/bin"
  cp "$image" "$w/img"
}

# start SHELL [ARGS...]: runs the world's image under SHELL with a clean
# environment; output in $w/out and $w/err, status in $st. SHELL may carry
# options ("bash -O execfail").
start() {
  sh_=$1
  shift
  # shellcheck disable=SC2086
  (cd "$w/cwd" && env -i PATH="$w/bin:/usr/bin:/bin" HOME="$w/home" TMPDIR="$w/tmp" \
    timeout 30 $sh_ "$w/img" "$@" >"$w/out" 2>"$w/err")
  st=$?
}

is_usage() {
  grep -q '^Usage: dropmoatd' "$w/out"
}

for shell in dash bash; do
  # First start: the loader is extracted to the cache file.
  world "$shell-first"
  start "$shell" -h
  [ "$st" = 0 ] && is_usage || fail "$shell: first start: status $st, $(head -c 300 "$w/err")"
  [ ! -s "$w/err" ] || fail "$shell: first start wrote to stderr: $(head -c 300 "$w/err")"
  cmp -s "$w/tmp/.zav-1.10" "$loader" || fail "$shell: cache file is not the loader"
  [ -x "$w/tmp/.zav-1.10" ] || fail "$shell: cache file not executable"
  [ "$(ls -A "$w/tmp" | wc -l)" = 1 ] || fail "$shell: temporary files left: $(ls -A "$w/tmp")"

  # The next start runs the cached file, whatever it is.
  printf '#!/bin/sh\necho cached "$@"\n' >"$w/tmp/.zav-1.10"
  start "$shell" -h
  [ "$(cat "$w/out")" = "cached $w/img -h" ] || fail "$shell: cache not used: $(cat "$w/out")"

  # A non-executable file there is replaced.
  chmod 644 "$w/tmp/.zav-1.10"
  start "$shell" -h
  [ "$st" = 0 ] && is_usage || fail "$shell: non-executable cache: status $st"
  cmp -s "$w/tmp/.zav-1.10" "$loader" || fail "$shell: non-executable cache not replaced"

  # "sh img" in the image's own directory: the loader gets a path with a
  # slash, so it opens the image instead of looking "img" up on PATH.
  world "$shell-bare"
  (cd "$w" && env -i PATH="$w/bin:/usr/bin:/bin" HOME="$w/home" TMPDIR="$w/tmp" \
    timeout 30 "$shell" img -h >"$w/out" 2>"$w/err")
  st=$?
  [ "$st" = 0 ] && is_usage || fail "$shell: started by bare name: status $st, $(head -c 300 "$w/err")"

  # A zav command comes first.
  world "$shell-zav"
  ln -s "$loader" "$w/bin/zav"
  start "$shell" -h
  [ "$st" = 0 ] && is_usage || fail "$shell: through zav: status $st"
  [ ! -e "$w/tmp/.zav-1.10" ] || fail "$shell: through zav, yet a cache file was made"

  # Cache path: TMPDIR, else HOME, else the current directory.
  for case in tmpdir home cwd; do
    world "$shell-path-$case"
    case $case in
      tmpdir) vars="HOME=$w/home TMPDIR=$w/tmp" where=$w/tmp ;;
      home) vars="HOME=$w/home TMPDIR=" where=$w/home ;;
      cwd) vars="HOME= TMPDIR=" where=$w/cwd ;;
    esac
    # shellcheck disable=SC2086
    (cd "$w/cwd" && env -i PATH="$w/bin:/usr/bin:/bin" $vars timeout 30 "$shell" "$w/img" -h \
      >"$w/out" 2>"$w/err")
    st=$?
    [ "$st" = 0 ] && is_usage || fail "$shell: cache in $case: status $st"
    cmp -s "$where/.zav-1.10" "$loader" || fail "$shell: no cache file in $where"
  done

  # Ten first starts at once.
  world "$shell-ten"
  i=0
  while [ $i -lt 10 ]; do
    (cd "$w/cwd" && env -i PATH="$w/bin:/usr/bin:/bin" HOME="$w/home" TMPDIR="$w/tmp" \
      timeout 30 "$shell" "$w/img" -h >"$w/out.$i" 2>&1; echo $? >"$w/st.$i") &
    i=$((i + 1))
  done
  wait
  i=0
  while [ $i -lt 10 ]; do
    [ "$(cat "$w/st.$i")" = 0 ] && grep -q '^Usage: dropmoatd' "$w/out.$i" ||
      fail "$shell: concurrent start $i: $(head -c 300 "$w/out.$i")"
    i=$((i + 1))
  done
  cmp -s "$w/tmp/.zav-1.10" "$loader" || fail "$shell: concurrent starts left a broken cache"
  [ "$(ls -A "$w/tmp" | wc -l)" = 1 ] || fail "$shell: concurrent starts left $(ls -A "$w/tmp")"

  # --assimilate changes bytes 0 to 63 only; the kernel then runs the copy.
  world "$shell-assim"
  start "$shell" --assimilate
  [ "$st" = 0 ] || fail "$shell: --assimilate: status $st $(cat "$w/err")"
  changed=$(cmp -l "$image" "$w/img" | awk '{ print $1 }')
  first=$(echo "$changed" | head -n 1) last=$(echo "$changed" | tail -n 1)
  [ "$first" -ge 1 ] && [ "$last" -le 64 ] ||
    fail "$shell: assimilation changed bytes $first to $last (1-based)"
  [ "$(head -c 4 "$w/img" | od -An -c | tr -d ' ')" = '177ELF' ] || fail "$shell: no ELF magic after assimilation"
  readelf -h "$w/img" >/dev/null 2>&1 || fail "$shell: readelf refuses the assimilated copy"
  [ ! -e "$w/tmp/.zav-1.10" ] || fail "$shell: assimilation made a cache file"
  (cd "$w/cwd" && env -i PATH=/usr/bin:/bin timeout 30 "$w/img" -h >"$w/out" 2>"$w/err")
  st=$?
  [ "$st" = 0 ] && is_usage || fail "$shell: kernel start of the assimilated copy: status $st $(head -c 300 "$w/err")"
  "$zavtool" info "$w/img" >/dev/null 2>"$w/err" || fail "$shell: zavtool info on the assimilated copy: $(cat "$w/err")"

  # Another machine: nothing changes, and a normal start lacks support.
  world "$shell-other"
  printf '#!/bin/sh\necho riscv64\n' >"$w/bin/uname"
  chmod 755 "$w/bin/uname"
  start "$shell" --assimilate
  [ "$st" = 0 ] || fail "$shell: other machine, --assimilate: status $st"
  cmp -s "$image" "$w/img" || fail "$shell: other machine, --assimilate changed the file"
  start "$shell" -h
  [ "$st" = 127 ] || fail "$shell: other machine: status $st"
  [ "$(cat "$w/err")" = "$w/img: this zav program lacks riscv64 support" ] ||
    fail "$shell: other machine: message $(cat "$w/err")"

  # The inner generation on its own: the bytes from 0x10000 on; its script
  # caches the plain loader copy of the inner header.
  world "$shell-inner"
  dd if="$image" of="$w/img" bs=65536 skip=1 2>/dev/null
  start "$shell" -h
  [ "$st" = 0 ] && is_usage || fail "$shell: inner generation: status $st $(head -c 300 "$w/err")"
  head -c "$(wc -c <"$loader")" "$w/tmp/.zav-1.10" | cmp -s - "$loader" ||
    fail "$shell: inner generation: cached copy does not start with the loader"
done

# The inner script's native fallback, reached when the shell survives a
# failed exec of the cache file (here root's own file that no kernel runs;
# bash -O execfail): the
# image is copied to ${TMPDIR}/$0, the copy gets the inner header statement
# and the kernel runs it. If the copy cannot be made, status 120.
world inner-native
dd if="$image" of="$w/img" bs=65536 skip=1 2>/dev/null
printf '\177ELF' >"$w/tmp/.zav-1.10"; chmod 755 "$w/tmp/.zav-1.10"
start "bash -O execfail" -h
[ "$st" = 0 ] && is_usage || fail "inner native fallback: status $st $(head -c 300 "$w/err")"
native=$w/tmp/$w/img
[ "$(head -c 4 "$native" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] ||
  fail "inner native fallback: $native does not start with an ELF header"
[ "$(cmp -l "$w/img" "$native" | awk '$1 > 64' | wc -l)" = 0 ] ||
  fail "inner native fallback: the copy differs from the image after byte 63"
dd if="$image" bs=65536 skip=1 2>/dev/null | cmp -s - "$w/img" ||
  fail "inner native fallback: the image itself changed"
[ "$(ls -A "$(dirname "$native")")" = img ] || fail "inner native fallback left $(ls -A "$(dirname "$native")")"
world inner-native-fails
dd if="$image" of="$w/img" bs=65536 skip=1 2>/dev/null
printf '\177ELF' >"$w/tmp/.zav-1.10"; chmod 755 "$w/tmp/.zav-1.10"
mkdir -p "$w/tmp$(dirname "$w")"
: >"$w/tmp$w"  # a file where the copy's directory would go
start "bash -O execfail" -h
[ "$st" = 120 ] || fail "inner native fallback without a place for the copy: status $st, not 120"

# The macOS branches, in a chroot whose root has /Applications (root only):
# assimilation copies the Mach-O header over the start, and a first start
# leaves the loader patched so that it begins with its own Mach-O header.
# fake_mac DIR CMD...: runs CMD chrooted, with DIR at /work.
fake_mac() {
  fm_root=$(mktemp -d "$work/macroot.XXXXXX")
  unshare -m --propagation private sh -c '
    set -e; r=$1; w=$2; shift 2
    mkdir -p "$r/usr" "$r/dev" "$r/etc" "$r/work" "$r/Applications"
    ln -s usr/bin "$r/bin"; ln -s usr/lib "$r/lib"; ln -s usr/lib64 "$r/lib64"
    for d in usr dev etc; do mount --bind "/$d" "$r/$d"; mount -o remount,bind,ro "$r/$d"; done
    mount --bind "$w" "$r/work"
    exec chroot "$r" "$@"' sh "$fm_root" "$@"
  fm_st=$?
  if grep -q -F "$fm_root" /proc/self/mountinfo; then
    echo "FAIL: mounts of the fake macOS root outlived their namespace" >&2
    trap - EXIT
    exit 1
  fi
  return $fm_st
}
world mac-probe
if [ "$(id -u)" = 0 ] && fake_mac "$w" /usr/bin/test -d /Applications 2>/dev/null; then
  macho_off=$(printf '%d' "$("$zavtool" info "$image" | grep 'Mach-O header for x86-64' | cut -d ' ' -f 1)")
  for shell in dash bash; do
    world "$shell-mac-assim"
    fake_mac "$w" /usr/bin/timeout 30 /usr/bin/env -i PATH=/usr/bin:/bin HOME=/work/home TMPDIR=/work/tmp \
      "$shell" /work/img --assimilate >"$w/out" 2>"$w/err"
    [ $? = 0 ] || fail "$shell: macOS assimilation: $(cat "$w/err")"
    dd if="$image" bs=1 skip="$macho_off" count=528 2>/dev/null | cmp -s - "$w/img" -n 528 ||
      fail "$shell: macOS assimilation: the file does not start with the Mach-O header"
    [ "$(cmp -l "$image" "$w/img" | awk '$1 > 528' | wc -l)" = 0 ] ||
      fail "$shell: macOS assimilation changed bytes after 527"
    "$zavtool" info "$w/img" >/dev/null 2>"$w/err" ||
      fail "$shell: zavtool info on the macOS-assimilated copy: $(cat "$w/err")"
    if command -v llvm-objdump-14 >/dev/null 2>&1; then
      llvm-objdump-14 --macho --private-headers "$w/img" 2>&1 | grep -q 'segname __ZAV1' ||
        fail "$shell: llvm-objdump sees no segment __ZAV1 after macOS assimilation"
    fi
    world "$shell-mac-first"
    fake_mac "$w" /usr/bin/timeout 30 /usr/bin/env -i PATH=/usr/bin:/bin HOME=/work/home TMPDIR=/work/tmp \
      "$shell" /work/img -h >"$w/out" 2>"$w/err"
    # Linux cannot run the patched loader; what matters is the file left.
    dd if="$loader" bs=64 skip=5 count=8 2>/dev/null | cmp -s - "$w/tmp/.zav-1.10" -n 512 ||
      fail "$shell: macOS first start: the cached loader does not begin with its Mach-O header"
    [ "$(cmp -l "$loader" "$w/tmp/.zav-1.10" | awk '$1 > 512' | wc -l)" = 0 ] ||
      fail "$shell: macOS first start: the patch changed bytes after 511"
    [ -x "$w/tmp/.zav-1.10" ] || fail "$shell: macOS first start: cached loader not executable"
  done
else
  echo "note: macOS branches not run (needs root and a mount namespace)"
fi

# zavtool info: the image passes; each damaged copy names its broken rule.
"$zavtool" info "$image" >"$work/info" 2>"$work/info.err" ||
  fail "zavtool info on the image: $(head -c 2000 "$work/info.err")"
grep -q 'gzip member 1' "$work/info" || fail "zavtool info: no gzip member in the table"
grep -q 'zip store: central directory' "$work/info" || fail "zavtool info: no store in the table"

# damage NAME OFFSET BYTES EXPECTED: writes BYTES (printf format) at OFFSET
# of a copy; info must fail with a message holding the copy's name and EXPECTED.
damage() {
  copy=$work/damaged-$1
  cp "$image" "$copy"
  # shellcheck disable=SC2059
  printf "$3" | dd of="$copy" bs=1 seek="$2" conv=notrunc 2>/dev/null
  "$zavtool" info "$copy" >/dev/null 2>"$copy.err"
  st=$?
  [ "$st" = 1 ] || fail "info on $1: status $st"
  grep -F "$copy: " "$copy.err" | grep -q -F "$4" || fail "info on $1: no message with '$4': $(head -c 600 "$copy.err")"
}
member_off=$(printf '%d' "$(grep 'gzip member 1:' "$work/info" | head -n 1 | cut -d ' ' -f 1)")
stmt=$(grep -o 'x86-64 header statement at 0x[0-9a-f]*' "$work/info" | head -n 1)
stmt_off=$(printf '%d' "${stmt##* at }")
damage magic 0 'XX' 'expected one of the magics'
damage quote 20 "'" 'shell view'
damage lfanew 60 '\001' 'PE header'
damage bootsig 510 '\000' 'boot signature'
damage gzip "$((member_off + 9))" '\377' 'gzip member 1'
damage gzipdata "$((member_off + 40))" '\377\377\377\377' 'gzip member 1'
damage statement "$((stmt_off + 9))" '%%' 'printf and the loader decode it differently'
phdr_off=$(printf '%d' "$(grep 'x86-64 program header table, ' "$work/info" | head -n 1 | cut -d ' ' -f 1)")
macho_off=$(printf '%d' "$(grep 'Mach-O header for x86-64' "$work/info" | head -n 1 | cut -d ' ' -f 1)")
damage phdr "$((phdr_off + 16 + 2))" '\177' 'program header table'
damage macho "$macho_off" 'XXXX' 'Mach-O header'
damage inner 65536 'XX' 'inner header'
# The aarch64 half: its program's own header and its loads.
arm_off=$(grep 'aarch64 program: its own ELF header' "$work/info" | head -n 1 | cut -d ' ' -f 1)
if [ -n "$arm_off" ]; then
  arm_off=$(printf '%d' "$arm_off")
  arm_tab=$(printf '%d' "$(grep 'aarch64 program header table, ' "$work/info" | head -n 1 | cut -d ' ' -f 1)")
  damage aarch64machine "$((arm_off + 18))" '\076' 'aarch64 program at'
  damage aarch64marker "$((arm_off + 48))" '\000' 'e_flags (the marker EF_ZAV_MODERN'
  # The third entry of the aarch64 table, the program's data load: its
  # p_offset 64 KiB off (still congruent), so it no longer names the bytes
  # that the program's own header maps there.
  at=$((arm_tab + 2 * 56 + 8 + 2))
  b=$(od -An -tu1 -j"$at" -N1 "$image" | tr -d ' ')
  damage aarch64load "$at" "$(printf '\\%03o' $(((b + 1) % 256)))" 'p_offset + the program'
fi
# The PE data section without its write flag (0xc0 to 0x40 in the top byte
# of its characteristics): Windows would map the program's data read-only.
pe_off=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
opt_size=$(od -An -tu2 -j$((pe_off + 20)) -N2 "$image" | tr -d ' ')
data_sec=$(grep -o 'section [0-9]* (.data)' "$work/info" | head -n 1 | cut -d ' ' -f 2)
[ -n "$data_sec" ] || fail "zavtool info: no PE .data section"
damage pewrite "$((pe_off + 24 + opt_size + 40 * (data_sec - 1) + 39))" '\100' \
  "section $data_sec (.data): characteristics 0x400000c0: expected the memory flags RW- of the x86-64 PT_LOAD segments"
# A copy in the macOS-assimilated state (the script's own copy of the
# Mach-O header over the start) passes; one whose start differs does not.
mac=$work/mac-assimilated
cp "$image" "$mac"
dd if="$mac" of="$mac" bs=1 skip="$macho_off" count=528 conv=notrunc 2>/dev/null
"$zavtool" info "$mac" >/dev/null 2>"$mac.err" || fail "info on a macOS-assimilated copy: $(head -c 600 "$mac.err")"
printf 'X' | dd of="$mac" bs=1 seek=100 conv=notrunc 2>/dev/null
"$zavtool" info "$mac" >/dev/null 2>"$mac.err"
grep -q -F "$mac: 0x0: assimilated file: expected its first 528 bytes to be the Mach-O header" "$mac.err" ||
  fail "info on a damaged macOS-assimilated copy: $(head -c 600 "$mac.err")"
# The scripts are compared with what zavtool writes for their numbers.
msg_off=$(grep -abo 'lacks [$]m support' "$image" | head -n 1 | cut -d : -f 1)
damage outerscript "$msg_off" 'L' 'outer launcher script: expected the line "printf "%s\n" "$0: this zav program lacks $m support" >&2"'
msg_off=$(grep -abo 'only supports x86_64' "$image" | head -n 1 | cut -d : -f 1)
damage innerscript "$msg_off" 'O' 'inner launcher script: expected the line "  printf "%s\n" "error: this zav binary only supports x86_64" >&2"'
# A layout number that fills its field leaves no space before the next operand.
num_off=$(grep -abo 'skip=[0-9]* *count=[0-9]* *bs=1 ' "$image" | head -n 1 | cut -d : -f 1)
damage numberfield "$((num_off + 5))" '11111111111' 'expected digits and at least one space, 11 characters wide'
store_off=$(printf '%d' "$(grep 'zip store: local entries' "$work/info" | head -n 1 | cut -d ' ' -f 1)")
damage storename "$((store_off + 30))" 'X' 'expected the same name in its local header'
damage storedata "$((store_off + 100))" 'XXXX' 'expected data that extracts to'
size=$(wc -c <"$image")
damage endrecord "$((size - 22))" 'XX' 'zip store'

if [ "$failures" != 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all launcher image checks passed"
