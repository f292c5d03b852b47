#!/usr/bin/env bash
# Builds the package with clang (clang++-14, or the compiler in SANITIZE_CXX),
# the second compiler of CI besides the gcc of the plain test run, and runs:
#   1. the tests of the batched kernels (test-batch*, test-subseq*) on an
#      ordinary optimized build (-O2, no sanitizer) in build/lib-clang: code
#      that is right only under one compiler's code generation, such as a
#      vector type that clang moves with aligned instructions on memory
#      aligned to 8 bytes, fails here (the sanitizers change that code);
#   2. the test suite and the fuzz script under AddressSanitizer and
#      UndefinedBehaviorSanitizer (misaligned accesses included), from a build
#      in build/lib-asan. R itself is not instrumented, so the sanitizer
#      runtime is preloaded. Any sanitizer report fails the run: the runtime
#      stops the process at the first report, and the logs are searched for
#      reports as well.
# VELTRIS_TESTS (a regular expression of test files) limits the suite of
# step 2; FUZZ_SECONDS the fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

LOGDIR="$PWD/build/sanitize"
rm -rf "$LOGDIR"
mkdir -p "$LOGDIR"

CXX="${SANITIZE_CXX:-clang++-14}"
CC="${CXX/clang++/clang}"
if ! command -v "$CXX" >/dev/null 2>&1 || ! command -v "$CC" >/dev/null 2>&1; then
  echo "sanitize: the compiler $CXX (or $CC) is not installed (Debian: clang-14)" >&2
  exit 1
fi
ASAN_RT="$("$CXX" -print-file-name=libclang_rt.asan-x86_64.so)"
if [ ! -e "$ASAN_RT" ]; then
  echo "sanitize: the AddressSanitizer runtime of $CXX is not installed (Debian: libclang-rt-14-dev)" >&2
  exit 1
fi

# build NAME FLAGS...: installs the package built with $CXX and the flags
# into build/lib-NAME, from a copy of the tree (build/NAME-src), so that
# these objects never mix with those of the ordinary build in src/.
build() {
  local name="$1"; shift
  local flags="$*"
  local lib="$PWD/build/lib-$name" src="$PWD/build/$name-src" makevars="$PWD/build/Makevars-$name"
  rm -rf "$lib" "$src"
  mkdir -p "$lib" "$src"
  {
    echo "CC = $CC"
    for v in CXX CXX11 CXX14 CXX17 CXX20; do echo "$v = $CXX"; done
    for v in CFLAGS CXXFLAGS CXX11FLAGS CXX14FLAGS CXX17FLAGS CXX20FLAGS; do echo "$v = $flags"; done
    echo "LDFLAGS = $flags"
  } > "$makevars"
  tar --exclude=./build --exclude=./.git --exclude='./src/*.o' --exclude='./src/*.so' -cf - . \
    | tar -xf - -C "$src"
  echo "sanitize: building into $lib"
  # The load test of R CMD INSTALL would run without the preloaded runtime.
  if ! R_MAKEVARS_USER="$makevars" MAKEFLAGS="-j$(nproc)" \
       R CMD INSTALL --no-multiarch --preclean --no-test-load --library="$lib" "$src" \
       > "$LOGDIR/install-$name.log" 2>&1; then
    cat "$LOGDIR/install-$name.log"
    exit 1
  fi
  if ! awk -v cxx="$CXX " -v flags="$flags" 'index($0, cxx) == 1 && index($0, flags) { found = 1 }
                                             END { exit !found }' "$LOGDIR/install-$name.log"; then
    cat "$LOGDIR/install-$name.log"
    echo "sanitize: the compiler $CXX or its flags did not reach the build" >&2
    exit 1
  fi
}

status=0
run() {
  local name="$1"; shift
  echo "sanitize: $name"
  set +e
  "$@" 2>&1 | tee "$LOGDIR/$name.log"
  local rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "sanitize: $name failed with status $rc" >&2
    status=1
  fi
  if grep -E -q 'ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer' \
       "$LOGDIR/$name.log"; then
    echo "sanitize: $name produced a sanitizer report (see $LOGDIR/$name.log)" >&2
    status=1
  fi
}

# 1. An ordinary clang build (R's default optimization).
build clang -g -O2
R_LIBS="$PWD/build/lib-clang" VELTRIS_TESTS='^(batch|subseq)' run clang-kernels Rscript tools/run-tests.R

# 2. The sanitizers, at the same optimization, so that they watch the code
# users run. The runtime is linked as a shared library, the one preloaded.
build asan -g -O2 -fsanitize=address,undefined,alignment -fno-omit-frame-pointer \
  -fno-sanitize-recover=all -shared-libsan
(
  export LD_PRELOAD="$ASAN_RT"
  # R keeps memory until exit by design, so leak reports would only be noise.
  # Allocations above 8 GiB fail (as a bad_alloc or a NULL from malloc), so
  # that the fuzz's huge dimensions are refused instead of paged in.
  export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=8192:halt_on_error=1:abort_on_error=0:exitcode=86:print_summary=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
  export R_LIBS="$PWD/build/lib-asan"
  run tests Rscript tools/run-tests.R
  run fuzz Rscript tools/fuzz.R "${FUZZ_SECONDS:-120}"
  exit "$status"
) || status=1

if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED" >&2
  exit 1
fi
echo "sanitize: clean"
