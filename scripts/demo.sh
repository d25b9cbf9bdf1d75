#!/usr/bin/env bash
# Builds and installs the tool, creates the demo database and prints its book to a PDF.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cmake --install build --prefix out >/dev/null
rm -f out/demo.db
out/bin/livro-apuracao demo --db out/demo.db
out/bin/livro-apuracao imprimir --db out/demo.db --empresa 1 --todos \
  --inicio 01/01/2026 --fim 31/03/2026 --termos --saida out/livro-demo.pdf
echo "Livro gerado em out/livro-demo.pdf"
