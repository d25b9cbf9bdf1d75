#!/usr/bin/env bash
# Builds and runs the whole test suite twice, a normal build and one with ASan and UBSan, then
# the plug-in's suites cross-built for Windows under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# playwright-core for the browser tests, at the version the lock file pins.
if ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.lock-instalado; then
  npm ci --prefix tests/browser --no-audit --no-fund --loglevel=error
  cp tests/browser/package-lock.json tests/browser/node_modules/.lock-instalado
fi
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKLIVRO_SANITIZE=ON -DKLIVRO_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
bash scripts/check-format.sh
echo "== clang-tidy =="
bash scripts/check-tidy.sh
# The PostgreSQL runs of the suites use a server of their own, stopped however the tests end.
pg_pasta=$(mktemp -d /tmp/klivro-pg-XXXXXX)
trap 'bash scripts/postgres_teste.sh parar "$pg_pasta"' EXIT
KLIVRO_PG=$(bash scripts/postgres_teste.sh iniciar "$pg_pasta")
export KLIVRO_PG
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== suite (build) =="
ctest --test-dir build --output-on-failure -j"$jobs"
echo "== suite (build-asan: AddressSanitizer + UndefinedBehaviorSanitizer) =="
ctest --test-dir build-asan --output-on-failure -j"$jobs"
echo "== fuzz (clang, libFuzzer: leitura e importação da EFD) =="
bash scripts/fuzz.sh
bash scripts/test-windows.sh
