# Sourced by tests that start aarch64 files for real. Inside a user and
# mount namespace of the test's own, register_aarch64_binfmt mounts
# binfmt_misc and registers qemu-aarch64-static (F flag) as the handler of
# aarch64 ELF executables: the registration lives only in that user
# namespace (kernels since 6.7), so nothing outside the test changes. It
# prints why and returns 1 when that cannot be done here.
#
# With "as-debian" it registers as Debian's qemu-user-static does (its
# aarch64-binfmt-P wrapper, flags O, P and F): a program keeps the argv[0]
# it was started with (busybox runs its applets by starting itself under
# the applet's name, which the plain registration drops), and the kernel
# opens the file for qemu, so a file started by its descriptor
# (/proc/self/fd/N, closed on exec) runs as it would on aarch64.
register_aarch64_binfmt() {  # QEMU [as-debian]
  local interp=$1 flags=F
  if [ "${2:-}" = as-debian ]; then
    interp=/usr/libexec/qemu-binfmt/aarch64-binfmt-P flags=OPF
    [ -x "$interp" ] || { echo "SKIP: no $interp"; return 1; }
  fi
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || {
    echo "SKIP: binfmt_misc can't be mounted in a user namespace here (kernel before 6.7)"
    return 1
  }
  echo ":qemu-aarch64:M::\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\xb7\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$interp:$flags" \
    >/proc/sys/fs/binfmt_misc/register 2>/dev/null || {
    echo "SKIP: qemu-aarch64-static can't be registered with binfmt_misc here"
    return 1
  }
}
