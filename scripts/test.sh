#!/usr/bin/env bash
# Configures, builds and runs every test, then runs each benchmark once on a
# tiny size. Uses the sanitizer preset when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=dev
if [ "${CI:-}" = "true" ]; then preset=ci; fi
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset "$preset"
cmake --build --preset "$preset" --parallel "$jobs"
ctest --preset "$preset" --output-on-failure --parallel "$jobs"

# Benchmarks are measured elsewhere; here they only have to run, with the tests' leak
# suppressions under the sanitizers (Qt's own leaks at exit are not ours).
if [ "$preset" = ci ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp"
fi
for bench in build/"$preset"/bench/bench_*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  OSTREL_BENCH_TINY=1 QT_QPA_PLATFORM=offscreen "$bench" --benchmark_min_time=0.01
done
