#!/usr/bin/env bash
# Builds the project and runs the quick suite three ways: a normal build,
# an AddressSanitizer+UndefinedBehaviorSanitizer build (with the libFuzzer
# targets, each run briefly) and a ThreadSanitizer build of the tests
# labelled "threads". The normal build also runs each quick executable once
# with all its cases in one process ("oneprocess"). Extra labels can be run locally with
#   ctest --test-dir build/release -L 'long|conformance|soak'
# With BREVONIX_PRUNE_BUILDS=1 (as CI sets it) each build tree is removed
# once its tests have run, keeping only the logs, so the disk holds one
# tree at a time; those trees carry line tables only as debug information.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${BREVONIX_JOBS:-$(nproc)}
eval "$(bash tools/start-services.sh)"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

passed=0
failed=0
status=0
summary=()

run_ctest() { # name, build dir, ctest args...
  local name=$1 dir=$2; shift 2
  local log="$dir/ctest-$name.log"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=ignore "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    local total fails
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fails=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    summary+=("$name: $line")
  else
    summary+=("$name: no tests")
  fi
  [ "$rc" -eq 0 ] || status=1
}

build() { # dir, cmake args...; target list in $targets
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  # The compilers' scratch files go beside the build, not to a /tmp that may be small.
  TMPDIR="$scratch" cmake --build "$dir" -j "$jobs" ${targets:+--target $targets} || return 1
}

prune() { # dir: keeps its test logs, removes the rest
  [ "${BREVONIX_PRUNE_BUILDS:-0}" = 1 ] || return 0
  local dir=$1
  cp "$dir"/ctest-*.log build/ 2>/dev/null || true
  rm -rf "$dir"
}

release_debug=() sanitizer_debug=()
if [ "${BREVONIX_PRUNE_BUILDS:-0}" = 1 ]; then
  release_debug=(-DBREVONIX_DEBUG_INFO=-g1)
  sanitizer_debug=(-DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)
fi

mkdir -p build
scratch=$root/build/scratch
mkdir -p "$scratch"
echo "disk free: $(df -Ph "$root" | awk 'NR==2 {print $4}') at $root, $(df -Ph /tmp | awk 'NR==2 {print $4}') at /tmp"

echo "=== normal build ==="
targets="" build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release_debug[@]}" || { echo "normal build failed"; exit 1; }
# The quick cases one by one, and each quick executable once more with all
# its cases in one process (state one case leaves shows in the next).
run_ctest release build/release -L 'quick|oneprocess'
prune build/release

echo "=== AddressSanitizer + UndefinedBehaviorSanitizer build ==="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
targets="" build build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBREVONIX_ASAN=ON -DBREVONIX_FUZZ=ON -DBREVONIX_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 \
  "${sanitizer_debug[@]}" || { echo "sanitizer build failed"; exit 1; }
run_ctest asan build/asan -L 'quick|fuzz' -LE 'gui|nosan'
prune build/asan

echo "=== ThreadSanitizer build (tests labelled threads) ==="
cmake -S "$root" -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DBREVONIX_TSAN=ON -DBREVONIX_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1 "${sanitizer_debug[@]}" \
  >build/tsan.configure.log 2>&1 \
  || { cat build/tsan.configure.log; exit 1; }
tsan_targets=$(ninja -C build/tsan -t targets all 2>/dev/null || true)
if grep -q '^label_threads:' <<<"$tsan_targets"; then
  TMPDIR="$scratch" cmake --build build/tsan -j "$jobs" --target label_threads || { echo "tsan build failed"; exit 1; }
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tools/tsan.supp" \
    run_ctest tsan build/tsan -L threads -LE nosan
fi
prune build/tsan

echo
# What the failed cases said, where the end of a long log shows it.
for log in build/ctest-*.log build/*/ctest-*.log; do
  [ -f "$log" ] || continue
  grep -q 'The following tests FAILED:' "$log" || continue
  echo "=== failures in $(basename "$log" .log) ==="
  grep -E -A8 ': Failure$|\*\*\*(Failed|Timeout|Exception)' "$log" | head -80
done
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
for log in build/ctest-*.log build/*/ctest-*.log; do
  [ -f "$log" ] || continue
  sed -n '/The following tests FAILED:/,/^$/p' "$log" | sed "s|^|$(basename "$log" .log): |"
done
echo "$passed passed, $failed failed"
exit $status
