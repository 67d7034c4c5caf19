#!/usr/bin/env bash
# deb_test.sh SOURCE OUT VERSION: ./dev deb builds the Debian packages
# dropmoat and dropmoat-share into OUT from a copy of SOURCE; lintian finds
# no error in them (./dev deb checks that), and the two hold every file that
# the project's install rules install, the daemon made native, at their
# Debian places. dropmoat's purge takes the daemon's table and rules out of
# a firewall (a namespace's own) and leaves everything else there.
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
share_deb=$out/dropmoat-share_${version}_amd64.deb
for f in "$deb" "$share_deb"; do
  [ -f "$f" ] || { echo "FAIL: no $f"; exit 1; }
done
rc=0
fail() {
  echo "FAIL: $*"
  rc=1
}

x=$(mktemp -d)
trap 'rm -rf "$x"' EXIT
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' | sort >"$x/listed"
dpkg-deb -c "$share_deb" | awk '{ print $6 }' | sed 's|^\./|/|' | sort >"$x/listed-share"
for f in /usr/bin/dropmoat-share /lib/systemd/system/dropmoat-share.service \
    /usr/lib/sysusers.d/dropmoat-share.conf /usr/lib/sysctl.d/50-dropmoat-share.conf \
    /usr/share/doc/dropmoat-share/copyright /usr/share/doc/dropmoat-share/redis-fleet.conf; do
  grep -qx -- "$f" "$x/listed-share" || fail "dpkg-deb -c $(basename "$share_deb") does not list $f"
done
if [ -e "$source/packaging/man/dropmoat-share.8.in" ]; then
  grep -qx /usr/share/man/man8/dropmoat-share.8.gz "$x/listed-share" ||
    fail "dropmoat-share lacks its man page"
fi
if grep -q dropmoat-share "$x/listed"; then
  fail "dropmoat holds files of dropmoat-share: $(grep dropmoat-share "$x/listed" | tr '\n' ' ')"
fi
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
# own cmake --install, into debian/tmp) is in one of the two packages; man
# pages compressed.
manifest=$(find "$out/dropmoat-$version" -maxdepth 2 -name install_manifest.txt | head -1)
if [ -z "$manifest" ]; then
  fail "the package build left no install_manifest.txt"
else
  while IFS= read -r f; do
    f=${f#"$out/dropmoat-$version/debian/tmp"}
    case $f in /usr/share/man/*) f=$f.gz ;; esac
    grep -qx -- "$f" "$x/listed" "$x/listed-share" ||
      fail "installed by cmake --install but in neither package: $f"
  done <"$manifest"
fi

dpkg-deb -f "$deb" Version | grep -qx "$version" || fail "package version is not $version"
dpkg-deb -f "$share_deb" Depends | grep -q "dropmoat (= $version)" ||
  fail "dropmoat-share does not depend on dropmoat $version"
# The sharing process's unit waits for its password file and the members'
# list, so that the package's install starts nothing; its user comes first.
dpkg-deb -x "$share_deb" "$x/share"
for f in share.password fleet-members; do
  grep -qx "ConditionPathExists=/etc/dropmoat/$f" \
    "$x/share/lib/systemd/system/dropmoat-share.service" ||
    fail "the dropmoat-share unit does not wait for /etc/dropmoat/$f"
done
dpkg-deb -e "$share_deb" "$x/share-control"
awk '/systemd-sysusers .*dropmoat-share.conf/ { s = NR } /deb-systemd-invoke/ && !u { u = NR }
     END { exit !(s && u && s < u) }' "$x/share-control/postinst" ||
  fail "dropmoat-share's postinst does not make the user before it starts the unit"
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
# Why a namespace test below does not run, when it does not.
no_namespaces() {  # UNSHARE-OPTION...
  if [ "$(id -u)" != 0 ]; then
    echo "not root"
  elif ! unshare "$@" true 2>/dev/null; then
    echo "no namespaces here ($(unshare "$@" true 2>&1 | head -1); in a chroot, / is no mount point)"
  fi
}
why=$(no_namespaces -n -m -p -f --mount-proc)
if [ -z "$why" ]; then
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
  echo "note: $why: the packaged daemon does not ban for real here"
fi
# Purge: in a network namespace's firewall, the daemon's table and its rules
# of its one form (an address or a network, then DROP) go; other rules,
# tables and files stay. A remove leaves it all. The script's steps beyond
# the firewall find stand-ins in the mount namespace: a /var/log and a
# /var/lib of its own, and no systemd to reload or forget.
why=$(no_namespaces -n -m)
command -v nft >/dev/null || why=${why:-no nft}
if [ -z "$why" ]; then
  dpkg-deb -e "$deb" "$x/dm-control"
  unshare -n -m sh -c '
    mount -t tmpfs tmpfs /var/log || exit 1
    mount -t tmpfs tmpfs /var/lib || exit 1
    mkdir /var/lib/dropmoat /var/lib/other
    touch /var/lib/dropmoat/bans.rec
    for tool in systemctl deb-systemd-helper; do
      path=$(command -v $tool) && mount --bind /bin/true "$path"
    done
    touch /var/log/dropmoat.log /var/log/dropmoat.log.1.gz /var/log/other.log
    ip link set lo up
    iptables -t raw -A PREROUTING -s 198.51.100.7/32 -j DROP
    iptables -t raw -A PREROUTING -s 198.51.100.0/24 -j DROP
    iptables -t raw -A PREROUTING -s 198.51.100.9/32 -j ACCEPT
    iptables -t raw -A PREROUTING -s 198.51.100.8/32 -p tcp -j DROP
    iptables -t raw -A PREROUTING -s 198.51.100.10/32 -j DROP
    iptables -t raw -N dropmoatd
    iptables -t raw -A dropmoatd -s 198.51.100.11/32 -j DROP
    iptables -t filter -A INPUT -s 198.51.100.7/32 -j DROP
    ip6tables -t raw -A PREROUTING -s 2001:db8::7/128 -j DROP
    ip6tables -t raw -A PREROUTING -s 2001:db8::/64 -j DROP
    nft add table inet dropmoat
    nft add set inet dropmoat banned4 "{ type ipv4_addr; }"
    nft add element inet dropmoat banned4 "{ 198.51.100.12 }"
    nft add table inet other
    state() {
      iptables -t raw -S; ip6tables -t raw -S; iptables -S INPUT
      nft list tables; ls /var/log; ls /var/lib
    }
    state >"$2/before"
    sh "$1/postrm" remove || echo "postrm remove: status $?"
    state >"$2/removed"
    sh "$1/postrm" purge || echo "postrm purge: status $?"
    state >"$2/purged"' sh "$x/dm-control" "$x" >"$x/purge.out" 2>&1
  cmp -s "$x/before" "$x/removed" ||
    fail "postrm remove changed the firewall or /var/log: $(diff "$x/before" "$x/removed")"
  printf '%s\n' \
      "-A PREROUTING -s 198.51.100.7/32 -j DROP" "-A PREROUTING -s 198.51.100.10/32 -j DROP" \
      "-A PREROUTING -s 198.51.100.0/24 -j DROP" "-A PREROUTING -s 2001:db8::/64 -j DROP" \
      "-A PREROUTING -s 2001:db8::7/128 -j DROP" "table inet dropmoat" \
      dropmoat.log dropmoat.log.1.gz dropmoat >"$x/gone"
  grep -vxF -f "$x/gone" "$x/before" >"$x/kept"
  [ "$(wc -l <"$x/before")" -gt "$(wc -l <"$x/kept")" ] || fail "the purge test set up nothing: $(cat "$x/purge.out")"
  cmp -s "$x/kept" "$x/purged" ||
    fail "purge did not take exactly the daemon's own: $(diff "$x/kept" "$x/purged") $(cat "$x/purge.out")"
else
  echo "note: $why: the purge does not run for real here"
fi
[ $rc = 0 ] && echo "PASS: $deb holds $(wc -l <"$x/listed") entries"
exit $rc
