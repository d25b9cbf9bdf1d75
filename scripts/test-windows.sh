#!/usr/bin/env bash
# The Windows configuration of the test command: cross-builds the host runtime, the plug-in DLL,
# their engine-free suites and the test host for x86-64 and 32-bit x86 (build-win64, build-win32)
# in Release, as they ship, and runs them under Wine; on x86-64 also the engine, fiscal and EFD
# suites, against the third-party libraries scripts/build-windows.sh builds (cached in
# ~/.cache/livro-apuracao/windows). Any failure fails the command. The 32-bit run is skipped,
# saying why, only where the machine has no 32-bit Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KLIVRO_JOBS:-$(nproc)}
arches=(64)
if [ -x /usr/lib/wine/wine ]; then
  arches+=(32)
else
  echo "== windows 32 bits: não roda: o Wine de 32 bits (wine32:i386) não está instalado =="
fi

# A private, headless Wine: its own prefix in the build tree (never ~/.wine), no display, no debug
# output, no prompts for the .NET and HTML runtimes. A new prefix takes about 1.3 GB and some
# seconds to boot, so it is kept for the next run; it boots while the DLLs build, and one left
# unfinished by an interrupted run is made again.
export WINEPREFIX="$PWD/build-wine"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
(
  if [ ! -f "$WINEPREFIX/.klivro-pronto" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.klivro-pronto"
  fi
) &
boot=$!

# The libraries first (minutes when not cached, seconds when they are); the last line is their prefix.
bibliotecas=$(bash scripts/build-windows.sh --bibliotecas | tee >(cat >&2) | tail -1)
declare -A extra=([64]="-DKLIVRO_WIN_BIBLIOTECAS=$bibliotecas" [32]="")

pids=()
for a in "${arches[@]}"; do
  (cmake -S . -B "build-win$a" --toolchain "cmake/toolchain-mingw$a.cmake" \
     -DCMAKE_BUILD_TYPE=Release ${extra[$a]:+"${extra[$a]}"} >/dev/null &&
   cmake --build "build-win$a" -j"$jobs" >"build-win$a/build.log" 2>&1 || { cat "build-win$a/build.log"; exit 1; }) &
  pids+=($!)
done
falhou=0
for p in "${pids[@]}"; do wait "$p" || falhou=1; done
wait "$boot" || { echo "wineboot falhou: o Wine não pôde criar $WINEPREFIX" >&2; falhou=1; }
[ "$falhou" -eq 0 ] || exit 1

for a in "${arches[@]}"; do
  echo "== suite (build-win$a: Windows $a bits, sob Wine) =="
  ctest --test-dir "build-win$a" --output-on-failure -j"$jobs"
done
