#!/bin/sh
# The daemon as a FreeBSD or NetBSD host starts it, under the BSD test
# kernel: the DROPMOAT_DAEMON of the BSD runs of e2e.sh. It becomes the
# test kernel (exec), so the case's $PID is the test kernel's, which hands
# the signals it gets to the daemon, its traced child, and ends with the
# daemon's status.
#
#   DROPMOAT_BSD_KERNEL   build/tests/bsdkernel/bsdkernel
#   DROPMOAT_BSD_OS       freebsd or netbsd
#   DROPMOAT_BSD_START    zav: the image DROPMOAT_BSD_IMAGE loaded by the
#                         loader DROPMOAT_BSD_ZAV, itself run as a BSD
#                         program; assimilated: DROPMOAT_BSD_PROGRAM, an
#                         assimilated copy of the image, started directly
kernel=${DROPMOAT_BSD_KERNEL:?} os=${DROPMOAT_BSD_OS:?}
case ${DROPMOAT_BSD_START:?} in
  zav) exec "$kernel" "--$os-program" "${DROPMOAT_BSD_ZAV:?}" "$DROPMOAT_BSD_ZAV" "${DROPMOAT_BSD_IMAGE:?}" "$@" ;;
  assimilated) exec "$kernel" "--$os-program" "${DROPMOAT_BSD_PROGRAM:?}" "$DROPMOAT_BSD_PROGRAM" "$@" ;;
esac
echo "bsd_daemon.sh: no start ${DROPMOAT_BSD_START}" >&2
exit 64
