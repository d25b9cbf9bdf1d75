#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy's checks) over the sources of the subsystems, or over the files
# given, using the compile commands of the normal build: bash scripts/check-tidy.sh [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KLIVRO_BUILD_DIR:-build}"
command -v clang-tidy >/dev/null || { echo "check-tidy: instale o pacote clang-tidy" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'host/*.cpp' 'plugin/*.cpp' 'engine/*.cpp' 'fiscal/*.cpp' \
                                    'efd/*.cpp' 'base/*.cpp' 'signature/*.cpp' 'print/*.cpp' 'cli/*.cpp' 'web/*.cpp' 'app/*.cpp')
fi
printf '%s\n' "${files[@]}" | xargs -P"$(nproc)" -n4 clang-tidy -p "$build" --quiet
