#!/usr/bin/env bash
# The Windows configuration of the test command: cross-builds the host runtime, the plug-in DLL,
# their engine-free suites and the test host for x86-64 and 32-bit x86 (build-win64, build-win32)
# in Release, as they ship, and runs them under Wine. Any failure fails the command. The 32-bit
# run is skipped, saying why, only where the machine has no 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
arches=(64)
if [ -x /usr/lib/wine/wine ]; then
  arches+=(32)
else
  echo "== windows 32 bits: não roda: o Wine de 32 bits (wine32:i386) não está instalado =="
fi

# A private, headless Wine: its own prefix in a temporary folder, no display, no debug output, no
# prompts for the .NET and HTML runtimes. It boots while the DLLs build.
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/klivro-wine.XXXXXX")
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1 &
boot=$!

pids=()
for a in "${arches[@]}"; do
  (cmake -S . -B "build-win$a" --toolchain "cmake/toolchain-mingw$a.cmake" \
     -DCMAKE_BUILD_TYPE=Release >/dev/null &&
   cmake --build "build-win$a" -j"$jobs" >"build-win$a/build.log" 2>&1 || { cat "build-win$a/build.log"; exit 1; }) &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
wait "$boot" || { echo "wineboot falhou" >&2; exit 1; }

for a in "${arches[@]}"; do
  echo "== suite (build-win$a: Windows $a bits, sob Wine) =="
  ctest --test-dir "build-win$a" --output-on-failure -j"$jobs"
done
