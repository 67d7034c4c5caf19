#!/usr/bin/env bash
# deb_test.sh SOURCE OUT VERSION: ./dev deb builds the Debian package into
# OUT from a copy of SOURCE; lintian finds no error in it (./dev deb checks
# that), and the package holds every file that the project's install rules
# install, the daemon made native, at their Debian places.
set -u
source=${1:?usage: deb_test.sh SOURCE OUT VERSION}
out=${2:?}
version=${3:?}

for tool in dpkg-buildpackage dh lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (./dev installs it as root)"
    exit 77
  fi
done

if ! "$source/dev" deb "$out"; then
  echo "FAIL: ./dev deb"
  exit 1
fi
deb=$out/dropmoat_${version}_amd64.deb
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }
rc=0
fail() {
  echo "FAIL: $*"
  rc=1
}

x=$(mktemp -d)
trap 'rm -rf "$x"' EXIT
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | sort >"$x/listed"
for f in /usr/sbin/dropmoatd /usr/bin/dropmoat /usr/bin/zav /usr/bin/zavtool \
    /lib/systemd/system/dropmoatd.service \
    /usr/share/man/man8/dropmoatd.8.gz /usr/share/man/man1/dropmoat.1.gz \
    /usr/share/man/man1/zav.1.gz /usr/share/man/man1/zavtool.1.gz \
    /etc/fail2ban/action.d/dropmoat.conf /usr/libexec/dropmoat/sshg-fw-dropmoat \
    /usr/share/doc/dropmoat/copyright; do
  grep -qx -- "$f" "$x/listed" || fail "dpkg-deb -c does not list $f"
done
# The group the unit's socket belongs to is made before the unit starts,
# and the log rotation config is in place, where the tree has them.
if [ -e "$source/packaging/dropmoat.sysusers" ]; then
  grep -qx /usr/lib/sysusers.d/dropmoat.conf "$x/listed" ||
    fail "dpkg-deb -c does not list /usr/lib/sysusers.d/dropmoat.conf"
  dpkg-deb -e "$deb" "$x/control"
  awk '/systemd-sysusers .*dropmoat.conf/ { s = NR } /deb-systemd-invoke/ && !u { u = NR }
       END { exit !(s && u && s < u) }' "$x/control/postinst" ||
    fail "postinst does not make the group before it starts the unit"
fi
if ls "$source"/packaging/*logrotate* >/dev/null 2>&1; then
  grep -q '^/etc/logrotate\.d/.' "$x/listed" || fail "dpkg-deb -c lists nothing in /etc/logrotate.d"
fi
# Whatever the install rules install (the manifest of the package build's
# own cmake --install) is in the package; man pages compressed.
manifest=$(find "$out/dropmoat-$version" -maxdepth 2 -name install_manifest.txt | head -1)
if [ -z "$manifest" ]; then
  fail "the package build left no install_manifest.txt"
else
  while IFS= read -r f; do
    f=${f#"$out/dropmoat-$version/debian/dropmoat"}
    case $f in /usr/share/man/*) f=$f.gz ;; esac
    grep -qx -- "$f" "$x/listed" || fail "installed by cmake --install but not in the package: $f"
  done <"$manifest"
fi

dpkg-deb -f "$deb" Version | grep -qx "$version" || fail "package version is not $version"
dpkg-deb -x "$deb" "$x/root"
daemon=$x/root/usr/sbin/dropmoatd
magic=$(head -c 4 "$daemon" | od -An -tx1 | tr -d ' \n')
[ "$magic" = 7f454c46 ] || fail "packaged dropmoatd starts with [$magic], not an ELF header"
"$daemon" -h | head -1 | grep -qx 'Usage: dropmoatd \[-hdLPSMGW\]' || fail "packaged dropmoatd -h"
unzip -l "$daemon" 2>/dev/null | grep -q ' \.symtab\.amd64$' ||
  fail "packaged dropmoatd lost its zip store (stripped?)"
for prog in usr/sbin/dropmoatd usr/bin/dropmoat usr/bin/zav usr/bin/zavtool; do
  [ "$("$x/root/$prog" --version)" = "$(basename $prog) $version" ] || fail "packaged $prog --version"
done
grep -q '^ExecStart=/usr/sbin/dropmoatd ' "$x/root/lib/systemd/system/dropmoatd.service" ||
  fail "the unit does not start /usr/sbin/dropmoatd"
"$daemon" --ftrace -h 2>&1 >/dev/null | grep -q ' ftrace  *GetOpts$' ||
  fail "packaged dropmoatd --ftrace -h does not name its functions"
# The package's own build (its compiler flags, its strip step) bans for
# real: its daemon and client in a network namespace of their own.
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  unshare -n -m -p -f --mount-proc --kill-child sh -c '
    ip link set lo up
    "$1/usr/sbin/dropmoatd" -S "$2/sock" -P "$2/pid" 2>"$2/daemon.log" &
    i=0
    while [ ! -S "$2/sock" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
    "$1/usr/bin/dropmoat" -S "$2/sock" 198.51.100.7 || exit 1
    i=0
    while [ $i -lt 100 ]; do
      iptables -t raw -S PREROUTING | grep -qx -- "-A PREROUTING -s 198.51.100.7/32 -j DROP" && exit 0
      sleep 0.05; i=$((i + 1))
    done
    exit 1' sh "$x/root" "$x" ||
    fail "the packaged daemon and client made no ban: $(cat "$x/daemon.log")"
else
  echo "note: not root, the packaged daemon does not ban for real here"
fi
[ $rc = 0 ] && echo "PASS: $deb holds $(wc -l <"$x/listed") entries"
exit $rc
