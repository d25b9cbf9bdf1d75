#!/usr/bin/env bash
# The EFD reader and import under libFuzzer, in a clang build of its own (build-fuzz), seeded with
# the team's EFD fixtures. Without arguments: a short fixed run, as the test command makes it.
# A longer run: bash scripts/fuzz.sh -max_total_time=1800 (any libFuzzer options; findings are
# written to build-fuzz/achados/, new inputs to build-fuzz/corpus/).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLIVRO_FUZZ=ON \
  -DKLIVRO_TESTS=OFF -DKLIVRO_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target efd_fuzz
mkdir -p build-fuzz/corpus build-fuzz/achados
opcoes=("$@")
[ ${#opcoes[@]} -eq 0 ] && opcoes=(-runs=8000 -seed=1)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build-fuzz/tests/fuzz/efd_fuzz -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix=build-fuzz/achados/ "${opcoes[@]}" \
  build-fuzz/corpus tests/efd/fixtures tests/efd/fixtures/leiautes
