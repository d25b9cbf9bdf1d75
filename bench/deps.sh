#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build's packages, only what is missing: GNU time
# (every measure), ReportLab and iText 5 with a headless JDK (the peers of the page runs). CI does
# not run the benchmarks and does not need these.
set -euo pipefail
cd "$(dirname "$0")/.."
pkgs=(time python3-reportlab libitext5-java)
# A JDK installed otherwise (javac on the PATH) serves as well as Debian's default one.
command -v javac >/dev/null || pkgs+=(default-jdk-headless)
bash scripts/deps.sh "${pkgs[@]}"
