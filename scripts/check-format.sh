#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says, with the pinned
# clang-format (major version 14, Debian 12's). Without that tool the check fails in CI and is
# skipped, with a warning, elsewhere. `bash scripts/check-format.sh --fix` reformats instead.
set -euo pipefail
cd "$(dirname "$0")/.."
readonly kVersao=14
tool=""
for c in clang-format-$kVersao clang-format; do
  if command -v "$c" >/dev/null && "$c" --version | grep -q "version $kVersao\."; then
    tool=$c
    break
  fi
done
if [ -z "$tool" ]; then
  msg="clang-format $kVersao não encontrado (instale o pacote clang-format)"
  if [ "${CI:-}" = "true" ]; then
    echo "check-format: $msg" >&2
    exit 1
  fi
  echo "check-format: aviso: $msg; formatação não conferida" >&2
  exit 0
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--fix" ]; then
  "$tool" -i "${files[@]}"
else
  "$tool" --dry-run -Werror "${files[@]}"
fi
