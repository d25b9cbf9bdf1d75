#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build's packages (scripts/deps.sh), only what is
# missing: GNU time (every measure), ReportLab and iText 5 with a headless JDK (the peers of the
# page runs). CI does not run the benchmarks and does not need these.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
pkgs=(time python3-reportlab libitext5-java)
# A JDK installed otherwise (javac on the PATH) serves as well as Debian's default one.
command -v javac >/dev/null || pkgs+=(default-jdk-headless)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Instalando pacotes do benchmark: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
