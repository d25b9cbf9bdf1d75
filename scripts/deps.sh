#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need, only those missing;
# further package names given as arguments are installed the same way (bench/deps.sh).
set -euo pipefail
pkgs=(build-essential cmake pkg-config googletest libgtest-dev libgmock-dev libsqlite3-dev sqlite3
      libpq-dev postgresql nlohmann-json3-dev libcairo2-dev libfreetype-dev libharfbuzz-dev libdeflate-dev fonts-dejavu-core
      poppler-utils clang-format clang-tidy g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
      wine64
      libssl-dev openssl libnss3-tools libqpdf-dev qpdf libp11-dev p11-kit softhsm2 opensc
      libcpp-httplib-dev chromium python3 clang libclang-rt-14-dev
      libpoppler-cpp-dev libxlsxwriter-dev python3-openpyxl)
pkgs+=("$@")
# The browser tests run node; a node installed some other way (with its own npm) is kept.
command -v node >/dev/null || pkgs+=(nodejs)
command -v npm >/dev/null || pkgs+=(npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Instalando pacotes: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The 32-bit Windows suites need the i386 side of Wine; where it cannot be had they are skipped.
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  if { dpkg --print-foreign-architectures | grep -qx i386 || $sudo_cmd dpkg --add-architecture i386; } &&
     $sudo_cmd apt-get update -qq &&
     DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq wine32:i386 >/dev/null; then
    :
  else
    echo "Aviso: wine32:i386 não pôde ser instalado; os testes de Windows 32 bits serão pulados." >&2
  fi
fi
