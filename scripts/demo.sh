#!/usr/bin/env bash
# Builds and installs the tool, creates the demo database and prints its book to a PDF.
# KLIVRO_BUILD_DIR (default build) and KLIVRO_PREFIX (default out) choose where.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${KLIVRO_BUILD_DIR:-build}"
prefix="${KLIVRO_PREFIX:-out}"
bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$prefix" >/dev/null
rm -f "$prefix/demo.db" "$prefix/demo.db-wal" "$prefix/demo.db-shm"
"$prefix/bin/livro-apuracao" demo --db "$prefix/demo.db"
"$prefix/bin/livro-apuracao" imprimir --db "$prefix/demo.db" --empresa 1 --todos \
  --inicio 01/01/2026 --fim 31/03/2026 --termos --saida "$prefix/livro-demo.pdf"
echo "Páginas em PNG: pdftoppm -png $prefix/livro-demo.pdf $prefix/pagina"
