# Sourced by the tests and benchmarks that start aarch64 files as an aarch64
# machine would.
#
# aarch64_enter_namespace SCRIPT ARGS...: runs the script again, as
# "bash SCRIPT ARGS...", in a user and mount namespace of its own (where it
# may register the handler); or prints "SKIP: " and why it can't, and
# returns 1.
#
# Run inside a user and mount namespace of the caller's own
# (unshare --user --map-root-user --mount), aarch64_binfmt_register mounts
# binfmt_misc there and registers qemu-aarch64-static for aarch64 ELF files
# (ET_EXEC and ET_DYN) with the F flag; nothing outside the namespace sees
# it. It returns 0, or prints why it can't and returns 1. The escapes are
# written as text: the kernel decodes them.
#
# With "as-debian" it registers as Debian's qemu-user-static does (its
# aarch64-binfmt-P wrapper, flags O, P and F): a program keeps the argv[0]
# it was started with (busybox runs its applets by starting itself under
# the applet's name, which the plain registration drops), and the kernel
# opens the file for qemu, so a file started by its descriptor
# (/proc/self/fd/N, closed on exec) runs as it would on aarch64.
aarch64_enter_namespace() {
  command -v qemu-aarch64-static >/dev/null || { echo "SKIP: no qemu-aarch64-static"; return 1; }
  unshare --user --map-root-user --mount true 2>/dev/null ||
    { echo "SKIP: no user and mount namespaces for this user"; return 1; }
  exec unshare --user --map-root-user --mount bash "$@"
}

aarch64_binfmt_register() {  # [as-debian]
  local qemu magic mask flags=F
  qemu=$(command -v qemu-aarch64-static) || { echo "no qemu-aarch64-static"; return 1; }
  if [ "${1:-}" = as-debian ]; then
    qemu=/usr/libexec/qemu-binfmt/aarch64-binfmt-P flags=OPF
    [ -x "$qemu" ] || { echo "no $qemu"; return 1; }
  fi
  magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null ||
    { echo "binfmt_misc can't be mounted in a user namespace (kernel before 6.7)"; return 1; }
  echo ":qemu-aarch64:M::$magic:$mask:$qemu:$flags" >/proc/sys/fs/binfmt_misc/register 2>/dev/null ||
    { echo "qemu-aarch64-static can't be registered with binfmt_misc here"; return 1; }
}
