#!/usr/bin/env bash
# fresh_machine.sh: the checks that fresh.sh runs inside a freshly booted
# Debian 12 (systemd-nspawn -b --private-network), as root, on the packages
# in /fresh. Each check prints PASS, FAIL or NOTE; DONE at the end.
set -u
cd /fresh || exit 1
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; }
note() { echo "NOTE: $*"; }
# Waits up to 10 s for a command to succeed.
wait_for() {
  local i
  for i in $(seq 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
raw_rule() {  # TOOL ADDR/LEN
  "$1" -w -t raw -S PREROUTING | grep -qx -- "-A PREROUTING -s $2 -j DROP"
}
exposure() {  # UNIT: systemd-analyze security's overall number, as loaded
  systemd-analyze security "$1" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'
}

state=$(systemctl is-system-running --wait 2>&1)
note "the machine is up: $state"
systemctl --failed --no-legend | sed 's/^/NOTE: failed unit at boot: /'

# The daemon's package: it installs and starts, and the unit bans.
if DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./dropmoat_*_amd64.deb >/fresh/apt-dropmoat.log 2>&1; then
  pass "apt-get install dropmoat"
else
  fail "apt-get install dropmoat: $(tail -n 5 /fresh/apt-dropmoat.log)"
fi
wait_for test -S /run/dropmoat.sock
systemctl is-active -q dropmoatd && pass "dropmoatd.service is active after the install" ||
  fail "dropmoatd.service: $(systemctl is-active dropmoatd); $(journalctl -u dropmoatd -n 5 --no-pager)"
unit_mode=$(stat -c '%a %U:%G' /run/dropmoat.sock 2>/dev/null)
note "the unit's socket: /run/dropmoat.sock mode $unit_mode"
dropmoat 198.51.100.7 2001:db8::7
if wait_for raw_rule iptables 198.51.100.7/32 && wait_for raw_rule ip6tables 2001:db8::7/128; then
  pass "the unit bans 198.51.100.7 and 2001:db8::7 with iptables and ip6tables"
else
  fail "no ban through the unit: $(journalctl -u dropmoatd -n 10 --no-pager)"
fi
journalctl -u dropmoatd --no-pager | grep -q 'blocked 198.51.100.7' &&
  pass "journalctl -u dropmoatd shows the ban" || fail "the journal has no line of the ban"
# The README's fail2ban jail (in place before the boot; its action came with
# the package): it starts on a Debian 12 without /var/log/auth.log and bans
# through the daemon. Without its backend line it does not start.
[ -e /var/log/auth.log ] && note "this machine has /var/log/auth.log"
systemctl restart fail2ban
if wait_for fail2ban-client status sshd; then
  pass "fail2ban runs the README's sshd jail on a Debian 12 without /var/log/auth.log"
  fail2ban-client set sshd banip 198.51.100.20 >/dev/null
  wait_for raw_rule iptables 198.51.100.20/32 && pass "the README's jail bans through dropmoatd" ||
    fail "fail2ban's ban of 198.51.100.20 made no rule: $(journalctl -u dropmoatd -n 5 --no-pager)"
else
  fail "fail2ban with the README's jail: $(systemctl is-active fail2ban); $(journalctl -u fail2ban -n 5 --no-pager 2>&1 | tail -n 3)"
fi
sed -i '/^backend/d' /etc/fail2ban/jail.d/sshd.local
systemctl restart fail2ban
sleep 3
if fail2ban-client status sshd >/dev/null 2>&1; then
  note "the jail without backend = systemd starts here too"
else
  note "the jail without backend = systemd does not start: $(journalctl -u fail2ban -n 20 --no-pager | grep -o 'Have not found any log file[^.]*' | head -1)"
fi
systemctl stop fail2ban

score=$(exposure dropmoatd.service)
if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }'; then
  pass "systemd-analyze security dropmoatd.service: $score"
else
  fail "systemd-analyze security dropmoatd.service: [$score], more than 2.5"
fi

# The set back-end through a drop-in, as the man page says: netlink under
# the unit's system call filter.
mkdir -p /etc/systemd/system/dropmoatd.service.d
cat >/etc/systemd/system/dropmoatd.service.d/override.conf <<'CONF'
[Service]
ExecStart=
ExecStart=/usr/sbin/dropmoatd -P /run/dropmoat.pid -S /run/dropmoat.sock -M 0660 -G dropmoat -U -B nftset
CONF
systemctl daemon-reload
systemctl restart dropmoatd
wait_for test -S /run/dropmoat.sock
dropmoat 198.51.100.8 2001:db8::8
if wait_for sh -c 'nft list set inet dropmoat banned4 | grep -q 198.51.100.8' &&
    wait_for sh -c 'nft list set inet dropmoat banned6 | grep -q 2001:db8::8'; then
  pass "the unit with -B nftset (a drop-in) bans into table inet dropmoat"
else
  fail "no nftset ban: $(journalctl -u dropmoatd -n 10 --no-pager)"
fi
dropmoat list | grep -q 198.51.100.8 && pass "dropmoat list shows the set's ban" ||
  fail "dropmoat list: $(dropmoat list 2>&1 | head -3)"
systemctl revert dropmoatd >/dev/null 2>&1
systemctl restart dropmoatd
wait_for test -S /run/dropmoat.sock

# A hand-started daemon, as the README's first lines start one (its
# default paths are the unit's, /var/run being /run): it takes over from
# the unit's instance and must leave the socket no more open than that.
dropmoatd -d -L /run/hand.log
if wait_for sh -c '[ "$(stat -c %a /run/dropmoat.sock 2>/dev/null)" != "" ] && ! systemctl -q is-active dropmoatd'; then
  hand_mode=$(stat -c '%a %U:%G' /run/dropmoat.sock)
  if [ "$hand_mode" = "$unit_mode" ]; then
    pass "a hand-started dropmoatd -d that took over keeps the unit's socket mode and group ($hand_mode)"
  else
    fail "a hand-started dropmoatd -d's socket is mode $hand_mode, the unit's $unit_mode"
  fi
  pkill -INT -F /run/dropmoat.pid
  wait_for sh -c '! test -e /run/dropmoat.pid'
else
  fail "the hand-started daemon did not take over: $(cat /run/hand.log 2>/dev/null)"
fi
rm -f /run/hand.log
systemctl restart dropmoatd
wait_for test -S /run/dropmoat.sock

# The sharing package: installed, its unit waits for the password file.
if DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./dropmoat-share_*_amd64.deb >/fresh/apt-share.log 2>&1; then
  pass "apt-get install dropmoat-share"
else
  fail "apt-get install dropmoat-share: $(tail -n 5 /fresh/apt-share.log)"
fi
sleep 1
active=$(systemctl is-active dropmoat-share)
result=$(systemctl show -P ConditionResult dropmoat-share)
if [ "$active" = inactive ] && ! systemctl is-failed -q dropmoat-share; then
  pass "dropmoat-share.service is $active, not failed, without its password (condition met: $result)"
else
  fail "dropmoat-share.service is $active after the install: $(journalctl -u dropmoat-share -n 5 --no-pager)"
fi
note "dropmoat-share.service is $(systemctl is-enabled dropmoat-share 2>&1) for the next boot"
score=$(exposure dropmoat-share.service)
note "systemd-analyze security dropmoat-share.service: $score"
[ "$(sysctl -n net.unix.max_dgram_qlen)" = 4096 ] && pass "the sysctl file is in force at once" ||
  fail "after the install net.unix.max_dgram_qlen is $(sysctl -n net.unix.max_dgram_qlen), not 4096"

# Purge: nothing of dropmoat's is left, files, table or rules.
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q dropmoat-share dropmoat >/fresh/apt-purge.log 2>&1 ||
  fail "apt-get purge: $(tail -n 5 /fresh/apt-purge.log)"
nft list table inet dropmoat >/dev/null 2>&1 && fail "the purge left table inet dropmoat"
left=$( (iptables -w -t raw -S PREROUTING; ip6tables -w -t raw -S PREROUTING) | grep -E -- '-s [0-9a-f.:]+/[0-9]+ -j DROP$')
[ -z "$left" ] || fail "the purge left the rules: $left"
files=$(find / /run -xdev \( -path /fresh -o -path /proc -o -path /sys \) -prune -o -name '*dropmoat*' -print 2>/dev/null)
if [ -z "$files" ]; then
  pass "the purge left no file, table or rule of dropmoat's"
else
  fail "the purge left: $(echo "$files" | tr '\n' ' ')"
fi
getent group dropmoat >/dev/null && note "the group dropmoat stays after the purge (Debian keeps system users and groups)"
systemctl is-active -q dropmoatd && fail "dropmoatd still runs after the purge"
echo DONE
