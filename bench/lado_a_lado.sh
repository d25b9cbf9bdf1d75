#!/usr/bin/env bash
# Every target side by side in one command: installs what it needs, builds the Release tree in
# build-bench (or the folder KLIVRO_BUILD_BENCH names) and runs `bench/executar.py metas` there
# (the peers, the floor, terms, PostgreSQL, memory and the wide case, with their ratios). Extra
# arguments go to executar.py (e.g. --repeticoes 3).
set -euo pipefail
cd "$(dirname "$0")/.."
bash bench/deps.sh
build="${KLIVRO_BUILD_BENCH:-build-bench}"
cmake -S . -B "$build" -DKLIVRO_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target livro-apuracao kTribORLivroApuracaoICMSRJ gerar_base \
  pdf_em_lote ler_pdf
python3 bench/executar.py metas --build "$build" "$@"
