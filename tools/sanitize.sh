#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/lib-asan and runs, under them, the test suite and the fuzz script.
# R itself is not instrumented, so the sanitizer runtime is preloaded. Any
# sanitizer report fails the run: the runtime stops the process at the first
# report, and the logs are searched for reports as well.
set -euo pipefail
cd "$(dirname "$0")/.."

LIB="$PWD/build/lib-asan"
MAKEVARS="$PWD/build/Makevars-asan"
LOGDIR="$PWD/build/sanitize"
rm -rf "$LIB" "$LOGDIR"
mkdir -p "$LIB" "$LOGDIR"

SAN="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all"
cat > "$MAKEVARS" <<MV
CFLAGS = -g -O1 $SAN
CXXFLAGS = -g -O1 $SAN
CXX11FLAGS = -g -O1 $SAN
CXX14FLAGS = -g -O1 $SAN
CXX17FLAGS = -g -O1 $SAN
CXX20FLAGS = -g -O1 $SAN
LDFLAGS = $SAN
MV

ASAN_RT="$(gcc -print-file-name=libasan.so)"
if [ ! -e "$ASAN_RT" ]; then
  echo "sanitize: the AddressSanitizer runtime (libasan) is not installed" >&2
  exit 1
fi

# The package is built from a copy of the tree, so that the instrumented
# objects never mix with those of the ordinary build in src/.
SRC="$PWD/build/asan-src"
rm -rf "$SRC"
mkdir -p "$SRC"
tar --exclude=./build --exclude=./.git --exclude='./src/*.o' --exclude='./src/*.so' -cf - . \
  | tar -xf - -C "$SRC"

echo "sanitize: building into $LIB"
# The load test of R CMD INSTALL would run without the preloaded runtime.
if ! R_MAKEVARS_USER="$MAKEVARS" MAKEFLAGS="-j$(nproc)" \
     R CMD INSTALL --no-multiarch --preclean --no-test-load --library="$LIB" "$SRC" \
     > "$LOGDIR/install.log" 2>&1; then
  cat "$LOGDIR/install.log"
  exit 1
fi
if ! grep -q -- '-fsanitize=address' "$LOGDIR/install.log"; then
  cat "$LOGDIR/install.log"
  echo "sanitize: the sanitizer flags did not reach the compiler" >&2
  exit 1
fi

export LD_PRELOAD="$ASAN_RT"
# R keeps memory until exit by design, so leak reports would only be noise.
# Allocations above 8 GiB fail (as a bad_alloc or a NULL from malloc), so
# that the fuzz's huge dimensions are refused instead of paged in.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=8192:halt_on_error=1:abort_on_error=0:exitcode=86:print_summary=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=87"
export R_LIBS="$LIB"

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

run tests Rscript tools/run-tests.R
run fuzz Rscript tools/fuzz.R "${FUZZ_SECONDS:-120}"

if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED" >&2
  exit 1
fi
echo "sanitize: clean"
