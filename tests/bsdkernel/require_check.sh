# Sourced by the BSD tests that run under the test kernel: they trust it
# only once the real programs' check has passed in this build.
#   . tests/bsdkernel/require_check.sh; bsdk_require_check "$BUILD"
# exits 77 (skip) with the check's reason otherwise. Their ctest entries
# also name FIXTURES_REQUIRED bsdkernel_check, so that they run after it.
bsdk_require_check() {
  local dir=$1/bsd-programs
  if [ -f "$dir/check-passed" ]; then return 0; fi
  if [ -f "$dir/check-failed" ]; then
    echo "SKIP: the BSD test kernel's check did not pass: $(cat "$dir/check-failed")"
  else
    echo "SKIP: the BSD test kernel's check has not run in this build"
  fi
  exit 77
}
