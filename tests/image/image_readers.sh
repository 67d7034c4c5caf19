#!/bin/bash
# Images from `zavtool build`, checked by readers nobody here wrote: gzip,
# readelf, the mingw objdump, llvm-objdump, the shell and the kernel.
#
#   image_readers.sh CASE ZAVTOOL LOADER PROBE [DAEMON_IMAGE DAEMON_ELF]
#
# PROBE is tests/image/image_probe.cc built static at 0x404000 with the
# entry stub. Exit status 77 means skipped.
set -u
case_name=$1 zavtool=$2 loader=$3 probe=$4
daemon_image=${5:-} daemon_elf=${6:-}

T=$(mktemp -d) || exit 1
trap 'rm -rf "$T"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A fresh image of the probe, and the numbers its own launcher uses.
build() {
  "$zavtool" build -o "$T/img" "$probe" "$loader" || fail "zavtool build failed"
}
# The script's dd operands, read from the image itself.
member_operands() {
  grep -a -o 'dd if="$o" skip=[0-9]* *count=[0-9]* *bs=1' "$T/img" | head -n 1 |
    sed 's/dd if="$o" //'
}
macho_operands() {
  grep -a -o 'dd if="$o" of="$o" bs=1 skip=[0-9]* *count=[0-9]* *conv=notrunc' "$T/img" |
    sed 's/dd if="$o" of="$o" //'
}
# The launcher prefers a command zav on PATH to its own loader; the cases
# that check its own extraction need a PATH without one.
need_no_zav() {
  if env -i PATH=/usr/bin:/bin sh -c 'type zav' >/dev/null 2>&1; then
    echo "skip: a zav command in /usr/bin or /bin would be used instead"
    exit 77
  fi
}
# What the probe prints, minus the lines that say how it was started.
common() { grep -v -e '^host=' -e '^path=' -e '^phdr=' -e '^argv\[0\]' "$1"; }

case $case_name in
gzip)
  build
  ops=$(member_operands)
  [ -n "$ops" ] || fail "no gzip member operands in the launcher"
  # shellcheck disable=SC2086
  dd if="$T/img" $ops 2>/dev/null >"$T/member"
  gzip -t "$T/member" || fail "gzip -t refuses the member"
  gzip -dc "$T/member" | cmp - "$loader" || fail "member does not decompress to the loader"
  # Header bytes: 1f 8b, deflate, no flags, mtime 0, XFL 2, OS 3.
  [ "$(head -c 10 "$T/member" | od -An -tx1 | tr -d ' \n')" = 1f8b0800000000000203 ] ||
    fail "gzip header bytes"
  ;;
pe)
  build
  x86_64-w64-mingw32-objdump -p "$T/img" >"$T/p" 2>&1 || { cat "$T/p"; fail "objdump -p"; }
  grep -q 'file format pei-x86-64' "$T/p" || fail "not read as PE32+"
  grep -q '^ImageBase[[:space:]]*00000000003f0000' "$T/p" || fail "image base"
  grep -q '^Magic[[:space:]]*020b' "$T/p" || fail "PE32+ magic"
  # Windows enters the stub's PE entry, which ends the process with 127.
  win=$(nm "$probe" | awk '$3 == "zav_entry_windows" { print $1 }')
  grep -qi "^AddressOfEntryPoint[[:space:]]*0*$(printf '%x' $((0x$win - 0x3f0000)))\$" "$T/p" ||
    fail "entry point is not zav_entry_windows ($win)"
  x86_64-w64-mingw32-objdump -h "$T/img" >"$T/h" || fail "objdump -h"
  for s in .text .rdata .data; do grep -q " $s " "$T/h" || fail "no section $s"; done
  # Every section's file offset equals its address minus the image base.
  while read -r _ name _ vma _ off _; do
    case $name in .*) ;; *) continue ;; esac
    [ $((0x$vma - 0x3f0000)) -eq $((0x$off)) ] || fail "$name: file offset != address - 0x3f0000"
  done <"$T/h"
  ;;
macho)
  build
  ops=$(macho_operands)
  [ -n "$ops" ] || fail "no Mach-O dd line in the launcher"
  cp "$T/img" "$T/m"
  # shellcheck disable=SC2086
  dd if="$T/m" of="$T/m" $ops 2>/dev/null
  llvm-objdump-14 --macho --private-headers "$T/m" >"$T/o" 2>&1 || { cat "$T/o"; fail "llvm-objdump"; }
  grep -q 'MH_MAGIC_64 *X86_64' "$T/o" || fail "Mach-O header"
  for s in __PAGEZERO __ZAV1 __ZAV2 __ZAV3; do grep -q "segname $s" "$T/o" || fail "no segment $s"; done
  grep -q 'LC_UNIXTHREAD' "$T/o" || fail "no thread command"
  mac=$(nm "$probe" | awk '$3 == "zav_entry_macos" { print $1 }')
  grep -q "rip  *0x$mac\b" "$T/o" || fail "thread does not start at zav_entry_macos ($mac)"
  ;;
assimilate)
  build
  cp "$T/img" "$T/a"
  (cd "$T" && env -i PATH=/usr/bin:/bin HOME="$T" sh ./a --assimilate) || fail "--assimilate status"
  changed=$(cmp -l "$T/img" "$T/a" | awk '{ print $1 - 1 }')
  last=$(echo "$changed" | tail -n 1)
  [ -n "$last" ] && [ "$last" -le 63 ] || fail "bytes beyond 63 changed: $last"
  readelf -hlW "$T/a" >"$T/r" 2>&1 || { cat "$T/r"; fail "readelf"; }
  grep -q 'Type:.*EXEC' "$T/r" || fail "not ET_EXEC"
  grep -q 'Machine:.*X86-64' "$T/r" || fail "machine"
  # The header region is mapped where the table says it is, and the
  # non-load headers the C library reads are there.
  grep -Eq 'LOAD +0x000000 0x00000000003f0000' "$T/r" || fail "header region not mapped at 0x3f0000"
  for h in TLS GNU_STACK GNU_RELRO NOTE; do grep -q "^ *$h " "$T/r" || fail "no $h"; done
  "$probe" x y >"$T/want"
  "$T/a" x y >"$T/got" || fail "the kernel does not run the assimilated image"
  diff <(common "$T/want") <(common "$T/got") || fail "assimilated output differs"
  grep -qx 'host=0' "$T/got" || fail "kernel start: host code"
  # The kernel's AT_PHDR is the outer table's address: e_phoff + 0x3F0000.
  phoff=$(sed -n 's/.*Start of program headers: *\([0-9]*\).*/\1/p' "$T/r")
  grep -qx "phdr=$(printf '%#x' $((phoff + 0x3f0000)))" "$T/got" ||
    fail "AT_PHDR after assimilation: $(grep phdr= "$T/got"), e_phoff $phoff"
  # The loader takes the assimilated file as a plain ELF program.
  "$loader" "$T/a" x y >"$T/got2" || fail "zav on the assimilated image"
  diff <(common "$T/want") <(common "$T/got2") || fail "zav output on the assimilated image"
  ;;
zav)
  build
  "$probe" x y >"$T/want"
  "$loader" "$T/img" x y >"$T/got" || fail "zav IMAGE failed"
  diff <(common "$T/want") <(common "$T/got") || fail "output through zav differs"
  grep -qx 'host=1' "$T/got" || fail "host code through zav"
  grep -qx "path=$T/img" "$T/got" || fail "image path through zav"
  ;;
shell)
  need_no_zav
  build
  mkdir "$T/home"
  "$probe" x y >"$T/want"
  (cd "$T" && env -i PATH=/usr/bin:/bin HOME="$T/home" sh ./img x y) >"$T/got" ||
    fail "sh IMAGE failed"
  diff <(common "$T/want") <(common "$T/got") || fail "output through the launcher differs"
  cmp "$T/home/.zav-1.10" "$loader" || fail "cache file is not the loader"
  ;;
inner)
  need_no_zav
  build
  tail -c +65537 "$T/img" >"$T/inner"
  mkdir "$T/tmp"
  "$probe" x y >"$T/want"
  (cd "$T" && env -i PATH=/usr/bin:/bin TMPDIR="$T/tmp" sh ./inner x y) >"$T/got" ||
    fail "inner generation failed"
  diff <(common "$T/want") <(common "$T/got") || fail "inner generation output differs"
  size=$(stat -c %s "$loader")
  cmp -n "$size" "$T/tmp/.zav-1.10" "$loader" || fail "inner loader copy is not the loader"
  ;;
daemon)
  [ -n "$daemon_image" ] && [ -x "$daemon_image" ] || { echo "skip: no daemon image"; exit 77; }
  "$daemon_elf" -h >"$T/want" 2>&1
  mkdir "$T/home"
  env -i PATH=/usr/bin:/bin HOME="$T/home" "$daemon_image" -h >"$T/got" 2>&1 ||
    fail "$daemon_image -h status"
  diff "$T/want" "$T/got" || fail "image -h differs from the plain program's"
  "$loader" "$daemon_image" -h >"$T/got2" 2>&1 || fail "zav $daemon_image -h status"
  diff "$T/want" "$T/got2" || fail "zav image -h differs"
  cp "$daemon_image" "$T/a"
  (cd "$T" && env -i PATH=/usr/bin:/bin HOME="$T" sh ./a --assimilate) || fail "--assimilate"
  "$T/a" -h >"$T/got3" 2>&1 || fail "assimilated -h status"
  diff "$T/want" "$T/got3" || fail "assimilated image -h differs"
  # The README's example: main's address from nm, named from the image's table.
  a=$(nm "$daemon_elf" | awk '$3 == "main" { print $1 }')
  [ -n "$a" ] || fail "nm finds no main in $daemon_elf"
  "$zavtool" addr "$daemon_image" "$a" >"$T/addr" || fail "zavtool addr $a"
  grep -q '^0x[0-9a-f]* main+0x0$' "$T/addr" || fail "zavtool addr $a: $(cat "$T/addr")"
  ;;
refuse)
  # Inputs that break a rule: each is refused with status 1 and a message
  # that names the file, and no image is left behind.
  refused() {  # refused MESSAGE PROGRAM LOADER
    "$zavtool" build -o "$T/bad" "$2" "$3" 2>"$T/err"
    st=$?
    [ "$st" -eq 1 ] && grep -q -- "$1" "$T/err" || { cat "$T/err"; fail "$2 $3: status $st"; }
    ! ls "$T" | grep -q '^bad' || fail "a refused build left a file: $(ls "$T")"
  }
  # Dynamically linked and position-independent on Debian.
  dyn=/bin/true
  refused "^zavtool build: $dyn: offset 0x10: e_type is 3, expected 2 (ET_EXEC)" "$dyn" "$loader"
  refused "^zavtool build: $T/missing: .*No such file" "$T/missing" "$loader"
  refused "^zavtool build: $T: is a directory; expected a regular file\$" "$T" "$loader"
  # A loader that is not the loader: the launcher would run it on every
  # first start, and patch its Mach-O header in on macOS.
  printf '#!/bin/sh\nexit 0\n' >"$T/script"
  refused "^zavtool build: $T/script: offset 0x0: expected the ELF magic" "$probe" "$T/script"
  refused "^zavtool build: $probe: offset 0x140: expected the loader's Mach-O header" "$probe" "$probe"
  # A static program without the entry stub: the C library's start would
  # take the image path that the loader passes in rdx for an exit function.
  echo 'int main(void) { return 0; }' >"$T/plain.c"
  gcc -static -no-pie -Wl,-Ttext-segment=0x404000 -o "$T/plain" "$T/plain.c" ||
    fail "cannot build a plain static program"
  refused "^zavtool build: $T/plain: no symbol zav_entry in its .symtab" "$T/plain" "$loader"
  "$zavtool" build "$probe" "$loader" 2>"$T/err"
  [ $? -eq 64 ] && grep -q '^usage: zavtool build' "$T/err" || fail "usage without -o"
  ;;
messages)
  # What a user sees when a command cannot do its work: the verb, the path
  # and the system's reason, nothing on stdout, the status the help lists.
  build
  cp "$probe" "$T/prog" || fail "setup"
  # PE NumberOfSections set to N in a copy: "pe_count N" writes $T/pe.
  pe_count() {
    cp "$T/img" "$T/pe"
    pe=$(od -An -tu4 -j60 -N4 "$T/img" | tr -d ' ')
    printf "\\$(printf %03o "$1")\\000" | dd of="$T/pe" bs=1 seek=$((pe + 6)) conv=notrunc 2>/dev/null
  }
  row() {  # row STATUS STDERR-PATTERN COMMAND ARGS...
    want=$1 pattern=$2
    shift 2
    # Bounded in time and memory, so that an input that hangs zavtool or
    # makes it read without end fails the row instead of the run.
    (ulimit -v 1048576 && exec timeout 20 "$zavtool" "$@") </dev/null >"$T/out" 2>"$T/err"
    st=$?
    [ "$st" -eq "$want" ] || fail "zavtool $*: status $st, expected $want: $(cat "$T/err")"
    head -n 1 "$T/err" | grep -q -- "$pattern" || fail "zavtool $*: expected '$pattern' first, got: $(head -c 600 "$T/err")"
    [ ! -s "$T/out" ] || fail "zavtool $*: wrote to stdout: $(head -c 300 "$T/out")"
  }
  for c in info ls; do
    row 1 "^zavtool $c: $T/missing: cannot open: No such file or directory\$" $c "$T/missing"
    row 1 "^zavtool $c: $T: is a directory; expected a regular file\$" $c "$T"
  done
  row 1 "^zavtool cat: $T/missing: cannot open: No such file or directory\$" cat "$T/missing" x
  row 1 "^zavtool addr: $T: is a directory; expected a regular file\$" addr "$T" 401000
  # Only a regular file of bounded size is read: a FIFO that nobody writes,
  # an endless device and a huge sparse file each get the reason at once,
  # whatever reads them.
  mkfifo "$T/fifo" || fail "setup: mkfifo"
  bad="$T/fifo|is a FIFO; expected a regular file
/dev/zero|is a character device; expected a regular file"
  if truncate -s 64G "$T/huge" 2>/dev/null; then
    bad="$bad
$T/huge|68719476736 bytes; expected at most 268435456"
  else
    echo "note: no 64 GiB sparse file here; that input is not tried"
  fi
  while IFS='|' read -r f why; do
    for c in info ls; do row 1 "^zavtool $c: $f: $why\$" $c "$f"; done
    row 1 "^zavtool cat: $f: $why\$" cat "$f" x
    row 1 "^zavtool addr: $f: $why\$" addr "$f" 401000
    row 1 "^zavtool build: $f: $why\$" build -o "$T/img2" "$f" "$loader"
    row 1 "^zavtool build: $f: $why\$" build -o "$T/img2" "$probe" "$f"
  done <<EOF
$bad
EOF
  rm -f "$T/huge"
  # The image replaces only a regular file (or what a link to one names):
  # a FIFO, a device node, a directory, a link to one or to nothing is
  # refused and left as it was.
  ln -s fifo "$T/fifo-link"
  ln -s nothing "$T/dangling"
  mkdir "$T/dir"
  row 1 "^zavtool build: $T/fifo: is a FIFO; expected a regular file to replace, or no file\$" \
    build -o "$T/fifo" "$probe" "$loader"
  row 1 "^zavtool build: $T/fifo-link: is a symbolic link to a FIFO; expected a regular file to replace, or no file\$" \
    build -o "$T/fifo-link" "$probe" "$loader"
  row 1 "^zavtool build: $T/dangling: is a symbolic link to no file; expected a regular file to replace, or no file\$" \
    build -o "$T/dangling" "$probe" "$loader"
  row 1 "^zavtool build: $T/dir: is a directory; expected a regular file to replace, or no file\$" \
    build -o "$T/dir" "$probe" "$loader"
  [ -p "$T/fifo" ] && [ -L "$T/fifo-link" ] && [ -L "$T/dangling" ] && [ ! -e "$T/nothing" ] && [ -d "$T/dir" ] ||
    fail "a refused output was changed: $(ls -l "$T")"
  # A device node of our own as root; otherwise /dev/null, which only root
  # could replace.
  dev=
  if [ "$(id -u)" != 0 ]; then
    dev=/dev/null
  elif mknod "$T/null" c 1 3 2>/dev/null; then
    dev=$T/null
  else
    echo "note: cannot make a device node here; that output is not tried"
  fi
  if [ -n "$dev" ]; then
    row 1 "^zavtool build: $dev: is a character device; expected a regular file to replace, or no file\$" \
      build -o "$dev" "$probe" "$loader"
    [ -c "$dev" ] || fail "$dev is no longer a character device"
  fi
  # Through a link to a regular file the image replaces that file; the link stays.
  : >"$T/target"
  ln -s target "$T/target-link"
  "$zavtool" build -o "$T/target-link" "$probe" "$loader" || fail "build through a link to a regular file"
  [ -L "$T/target-link" ] && cmp -s "$T/target" "$T/img" || fail "the image did not replace the link's file"
  ! ls "$T" | grep -q '\.[A-Za-z0-9]\{6\}$' || fail "a temporary file was left: $(ls "$T")"
  # Files that are no image: the reason, no table.
  row 1 "^$probe: 0x0: a plain ELF program, not a zav image" info "$probe"
  : >"$T/empty"
  row 1 "^$T/empty: 0x0: expected an image of at least 1024 bytes, found 0\$" info "$T/empty"
  head -c 4096 /dev/zero >"$T/zeros"
  row 1 "^$T/zeros: 0x0: expected one of the magics" info "$T/zeros"
  # A count of 0 or above 96 is out of bounds; 2 and 5 break the chain of
  # sections that ends at SizeOfImage. The count is named first.
  for n in 0 200 2 5; do
    pe_count $n
    "$zavtool" info "$T/pe" >/dev/null 2>"$T/err"
    [ $? -eq 1 ] || fail "PE count $n: status"
    head -n 1 "$T/err" | grep -q "^$T/pe: 0x[0-9a-f]*: PE header at 0x[0-9a-f]*: NumberOfSections: expected .*, found $n\$" ||
      fail "PE count $n: $(head -c 600 "$T/err")"
  done
  # Count 5 within its bounds: the entries past the real ones are named by
  # their place in the table, never by an empty name.
  if grep -q "section :\|section  \|section (" "$T/err"; then fail "an unnamed section: $(cat "$T/err")"; fi
  # The output names an input: refused before anything is read or written.
  row 1 "^zavtool build: $T/prog: is the same file as the program $T/prog; expected an output that names no input\$" \
    build -o "$T/prog" "$T/prog" "$loader"
  ln "$loader" "$T/zav-link"
  row 1 "^zavtool build: $T/zav-link: is the same file as the loader $loader" build -o "$T/zav-link" "$probe" "$loader"
  cmp -s "$T/prog" "$probe" && cmp -s "$T/zav-link" "$loader" || fail "an input was changed"
  ! ls "$T" | grep -q '^prog\.' || fail "a refused build left a temporary file: $(ls "$T")"
  # The output cannot be written: the step, the path and the reason.
  row 1 "^zavtool build: $T/no/dir/img.XXXXXX: cannot create (the temporary file for $T/no/dir/img): No such file or directory\$" \
    build -o "$T/no/dir/img" "$probe" "$loader"
  row 64 "^zavtool build: option -o: expected an argument" build "$probe" "$loader" -o
  # Help: on stdout, status 0, with the exit statuses.
  for c in "" build info ls cat addr; do
    "$zavtool" $c --help >"$T/out" 2>"$T/err" || fail "zavtool $c --help: status $?"
    grep -q '^  64  usage error$' "$T/out" || fail "zavtool $c --help lists no exit statuses"
  done
  ;;
listing)
  # info names program header types and flags as readelf does; ls gives
  # offsets in hexadecimal like info, and "-" where an entry has no mode.
  build
  "$zavtool" info "$T/img" >"$T/info" || fail "zavtool info"
  readelf -lW "$probe" | awk '$1 ~ /^(LOAD|TLS|GNU_STACK|GNU_RELRO|GNU_PROPERTY|NOTE)$/ {print "PT_" $1}' |
    sort -u >"$T/want"
  [ -s "$T/want" ] || fail "readelf lists no segments of $probe"
  while read -r t; do
    grep -q "^   [0-9]* *$t  *[R-][W-][X-]  *0x" "$T/info" || fail "info names no $t: $(grep -A12 'program header table at' "$T/info")"
  done <"$T/want"
  grep -q '^   [0-9]* *PT_LOAD  *R-X ' "$T/info" || fail "info shows no R-X PT_LOAD"
  if grep -A12 'program header table at' "$T/info" | grep -q '^   [0-9]* *0x'; then fail "a type in hex"; fi
  "$zavtool" ls "$T/img" >"$T/ls" || fail "zavtool ls"
  grep -q '^0x[0-9a-f]* *[0-9]* *[0-9]* deflate *-  \.symtab\.amd64$' "$T/ls" || fail "ls .symtab.amd64: $(head -n 3 "$T/ls")"
  sed -n '2,$p' "$T/ls" | grep -v -q '^0x' && fail "ls: an offset not in hexadecimal: $(head -n 3 "$T/ls")"
  # ls and info agree on where the store's first entry is.
  first=$(sed -n '2p' "$T/ls" | cut -d ' ' -f 1)
  grep -q "^$first  *[0-9]* *zip store: local entries" "$T/info" || fail "ls and info disagree on $first"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
exit 0
