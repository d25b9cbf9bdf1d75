#!/usr/bin/env bash
# Builds the whole tool for Windows x86-64 into build-win64/ with Debian's mingw-w64.
#
# First the third-party libraries the tool links, cross-built from Debian's source packages
# (apt-get source, from a deb-src entry for the same mirror the machine already uses) into a
# static prefix cached outside the clone:
#   ~/.cache/livro-apuracao/windows/<key>/   (KLIVRO_WIN_CACHE overrides the parent folder)
# where <key> names the recipe revision, the compiler and every source package version, so a new
# clone reuses it and a security update of any source makes a new one. Each library is marked done
# as it lands, so an interrupted run resumes where it stopped. Then the tool itself, configured
# against that prefix.
#
#   bash scripts/build-windows.sh                 libraries (if not cached) and the tool
#   bash scripts/build-windows.sh --bibliotecas   only the libraries; prints the prefix
#
# KLIVRO_JOBS sets the parallel jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
raiz=$PWD
jobs=${KLIVRO_JOBS:-$(nproc)}
triplo=x86_64-w64-mingw32
so_bibliotecas=0
[ "${1:-}" = "--bibliotecas" ] && so_bibliotecas=1

# Bump when a recipe below changes what lands in the prefix.
receita=5
# Source packages, in build order (a library after the ones it links).
fontes=(zlib sqlite3 libdeflate libpng1.6 freetype harfbuzz pixman cairo openssl postgresql-15
        libp11 cpp-httplib)
# Built when their sources can be had; without them the prefix lacks what they serve (libp11: the
# signature with PKCS#11 tokens), said in a warning and in the prefix's faltando.txt.
opcionais=" libp11 "

sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"

falta() { # a clear stop: what is missing and what to do about it
  echo "build-windows: $*" >&2
  exit 1
}

# --- What the cross build needs from Debian ------------------------------------------------------
pacotes=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 nsis
         dpkg-dev cmake make pkg-config perl tcl xz-utils bzip2 gzip file googletest
         nlohmann-json3-dev libcpp-httplib-dev fonts-dejavu-core fonts-dejavu-extra fonts-liberation)
faltando=()
for p in "${pacotes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltando+=("$p")
done
atualizado=0
if [ ${#faltando[@]} -gt 0 ]; then
  echo "Instalando pacotes: ${faltando[*]}"
  $sudo_cmd apt-get update -qq
  atualizado=1
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${faltando[@]}" >/dev/null ||
    falta "não foi possível instalar ${faltando[*]} (apt-get install)"
fi

# A deb-src entry for each mirror of the machine's deb entries (deb822 or one-line form).
garantir_deb_src() {
  local destino=/etc/apt/sources.list.d/klivro-fontes.sources
  if apt-get source --print-uris zlib >/dev/null 2>&1; then
    return 0
  fi
  local entradas
  entradas=$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$destino" ] || continue
      awk 'BEGIN{RS=""; FS="\n"}
           /(^|\n)Types:[^\n]*\<deb\>/ && !/Enabled: *no/ {
             gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print; print ""
           }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
    done)
  [ -n "$entradas" ] || falta "nenhuma entrada deb em /etc/apt: não há de onde pedir os fontes"
  if grep -q '^deb-src ' <<<"$entradas"; then
    destino=/etc/apt/sources.list.d/klivro-fontes.list
  fi
  echo "Acrescentando as entradas deb-src do mesmo espelho em $destino"
  printf '%s\n' "$entradas" | $sudo_cmd tee "$destino" >/dev/null
  $sudo_cmd apt-get update -qq || falta "apt-get update falhou depois de acrescentar $destino"
  apt-get source --print-uris zlib >/dev/null 2>&1 ||
    falta "o apt não encontra os pacotes fonte mesmo com $destino; confira o espelho"
}
garantir_deb_src

# The .dsc of each source package the mirror offers now: its name carries the version.
declare -A dsc
for f in "${fontes[@]}"; do
  d=$(apt-get source --print-uris "$f" 2>/dev/null | grep -o "'[^']*\.dsc'" | tr -d "'" | head -1) ||
    true
  if [ -z "$d" ] && [ $atualizado -eq 0 ]; then
    $sudo_cmd apt-get update -qq
    atualizado=1
    d=$(apt-get source --print-uris "$f" 2>/dev/null | grep -o "'[^']*\.dsc'" | tr -d "'" | head -1) ||
      true
  fi
  [ -n "$d" ] || falta "o pacote fonte $f não está no espelho (apt-get source --print-uris $f)"
  dsc[$f]=$d
done
compilador=$($triplo-gcc-posix -dumpfullversion)
versoes=$(
  echo "receita $receita"
  echo "$triplo-gcc-posix $compilador"
  for f in "${fontes[@]}"; do
    n=${dsc[$f]##*/}
    n=${n%.dsc}
    printf '%s\n' "${n//%2b/+}" | sed 's/%7e/~/g'
  done)
chave="r$receita-gcc$compilador-$(sha1sum <<<"$versoes" | cut -c1-12)"
cache=${KLIVRO_WIN_CACHE:-$HOME/.cache/livro-apuracao/windows}
prefixo=$cache/$chave
baixados=$cache/fontes
mkdir -p "$prefixo" "$baixados"
printf '%s\n' "$versoes" >"$prefixo/versoes.txt"

# Sources of one package unpacked into $obra/<package>: apt-get source, and, where the mirror lacks
# the Debian part, the upstream tarball alone once its checksum matches the .dsc.
obra=$prefixo/obra
desempacotar() {
  local f=$1 nome=${dsc[$1]##*/}
  nome=${nome//%2b/+}
  nome=${nome//%7e/\~}
  rm -rf "${obra:?}/$f"
  mkdir -p "$obra/$f"
  (cd "$baixados" && apt-get source -q --download-only "$f" >"$obra/$f.baixar.log" 2>&1) || true
  [ -f "$baixados/$nome" ] ||
    falta "$f: o arquivo $nome não pôde ser baixado (veja $obra/$f.baixar.log)"
  if dpkg-source -x --no-check "$baixados/$nome" "$obra/$f/src" >"$obra/$f.desempacotar.log" 2>&1
  then
    return 0
  fi
  # The upstream tarball(s) named in the .dsc, checked against it.
  local orig=""
  while read -r md5 _ arq; do
    case $arq in
      *.orig.tar.*)
        [ -f "$baixados/$arq" ] && echo "$md5  $baixados/$arq" | md5sum -c --quiet - >/dev/null 2>&1 &&
          [ -z "$orig" ] && orig=$arq ;;
    esac
  done < <(sed -n '/^Files:/,/^[^ ]/p' "$baixados/$nome" | grep '^ ')
  if [ -z "$orig" ]; then
    local ausentes motivo
    ausentes=$(grep -o "E: Failed to fetch http[^ ]*" "$obra/$f.baixar.log" | cut -d' ' -f5 | tr '\n' ' ')
    motivo="$f: os fontes não puderam ser obtidos (${ausentes:-veja $obra/$f.baixar.log}); confira a rede e a entrada deb-src do espelho"
    if [[ "$opcionais" == *" $f "* ]]; then
      echo "Aviso: $motivo; seguindo sem $f" >&2
      echo "$f" >>"$prefixo/faltando.txt"
      return 1
    fi
    falta "$motivo"
  fi
  echo "Aviso: $f: a parte Debian de $nome não pôde ser obtida; usando só o código original $orig"
  mkdir -p "$obra/$f/src"
  tar -xf "$baixados/$orig" -C "$obra/$f/src" --strip-components=1
}

export PKG_CONFIG_LIBDIR=$prefixo/lib/pkgconfig
export PKG_CONFIG_PATH=""
export CC=$triplo-gcc-posix CXX=$triplo-g++-posix AR=$triplo-ar RANLIB=$triplo-ranlib
export STRIP=$triplo-strip RC=$triplo-windres WINDRES=$triplo-windres
export CPPFLAGS="-I$prefixo/include" LDFLAGS="-L$prefixo/lib"
export CFLAGS="-O2 -g0" CXXFLAGS="-O2 -g0"
conf=(--host=$triplo --build="$(gcc -dumpmachine)" --prefix="$prefixo" --enable-static
      --disable-shared)

construir_zlib() {
  # Static only: the library's sources compiled as they stand (Debian's tree has no mingw makefile).
  local c
  for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    "$CC" $CFLAGS -c "$c.c" -o "$c.o"
  done
  "$AR" rcs libz.a ./*.o
  install -D -m644 libz.a "$prefixo/lib/libz.a"
  install -D -m644 -t "$prefixo/include" zlib.h zconf.h
  local v
  v=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' zlib.h)
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib\nVersion: %s\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$prefixo" "$v" >"$prefixo/lib/pkgconfig/zlib.pc"
}
construir_sqlite3() {
  # The amalgamation is generated by the tree's tools built for this machine (with tclsh); it is
  # the same C file on every system, then cross-compiled alone.
  CC=gcc CFLAGS= CPPFLAGS= LDFLAGS= ./configure --disable-tcl --disable-readline >configure.log
  make CC=gcc sqlite3.c >/dev/null
  "$CC" $CFLAGS -c sqlite3.c -o sqlite3.o -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_MATH_FUNCTIONS \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_OMIT_LOAD_EXTENSION
  "$AR" rcs libsqlite3.a sqlite3.o
  install -D -m644 libsqlite3.a "$prefixo/lib/libsqlite3.a"
  install -D -m644 -t "$prefixo/include" sqlite3.h sqlite3ext.h
  local v
  v=$(cat VERSION)
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: SQLite\nDescription: SQL database engine\nVersion: %s\nLibs: -L${libdir} -lsqlite3\nCflags: -I${includedir}\n' \
    "$prefixo" "$v" >"$prefixo/lib/pkgconfig/sqlite3.pc"
}
construir_libdeflate() {
  # Its makefile names the static library libdeflatestatic.lib for mingw.
  make -j"$jobs" CC="$CC" AR="$AR" libdeflatestatic.lib >/dev/null
  install -D -m644 libdeflatestatic.lib "$prefixo/lib/libdeflate.a"
  install -D -m644 libdeflate.h "$prefixo/include/libdeflate.h"
  local v
  v=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' libdeflate.h)
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: libdeflate\nDescription: DEFLATE, zlib and gzip\nVersion: %s\nLibs: -L${libdir} -ldeflate\nCflags: -I${includedir}\n' \
    "$prefixo" "$v" >"$prefixo/lib/pkgconfig/libdeflate.pc"
}
construir_libpng1.6() {
  ./configure "${conf[@]}" >configure.log
  make -j"$jobs" install-libLTLIBRARIES install-data-am >/dev/null
}
construir_freetype() {
  ./configure "${conf[@]}" --with-zlib=yes --with-bzip2=no --with-png=no --with-harfbuzz=no \
    --with-brotli=no >configure.log
  make -j"$jobs" >/dev/null
  make install >/dev/null
}
construir_harfbuzz() {
  # Only the library and its subsetter: no glib, no FreeType, no ICU, no tools.
  ./configure "${conf[@]}" --with-glib=no --with-gobject=no --with-cairo=no --with-chafa=no \
    --with-icu=no --with-graphite2=no --with-freetype=no --disable-introspection \
    --disable-gtk-doc >configure.log
  make -j"$jobs" -C src libharfbuzz.la libharfbuzz-subset.la >/dev/null
  make -C src install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS \
    install-pkgconfigDATA >/dev/null
}
construir_pixman() {
  ./configure "${conf[@]}" --disable-gtk --disable-libpng --disable-openmp >configure.log
  make -j"$jobs" -C pixman >/dev/null
  make -C pixman install >/dev/null
  make install-pkgconfigDATA >/dev/null
}
# Debian's patches to an autotools tree's inputs (maintainer-mode and packaging changes) would make
# make rerun automake; the shipped outputs are kept, marked newer than their inputs.
autotools_como_veio() {
  find . -type f -exec touch -d '2000-01-01' {} +
  find . -name aclocal.m4 -exec touch -d '2000-01-02' {} +
  find . \( -name configure -o -name Makefile.in -o -name 'config.h.in' \) \
    -exec touch -d '2000-01-03' {} +
}
construir_cairo() {
  autotools_como_veio
  # Its warning flags turn on _FORTIFY_SOURCE, which on mingw needs libssp's DLL at run time.
  sed -i 's/ -Wp,-D_FORTIFY_SOURCE=2//' configure
  # The surfaces the tool draws on (PDF, image and PNG) with FreeType fonts, nothing of X11.
  ./configure "${conf[@]}" --enable-ft=yes --enable-fc=no --enable-png=yes --enable-pdf=yes \
    --enable-ps=no --enable-svg=no --enable-script=no --enable-interpreter=no --enable-xlib=no \
    --enable-xcb=no --enable-xlib-xrender=no --enable-gobject=no --enable-trace=no \
    --enable-win32=yes --enable-win32-font=yes --disable-gtk-doc >configure.log
  make -j"$jobs" -C src >/dev/null
  make -C src install >/dev/null
  # The Windows surfaces' system libraries, which its .pc leaves out for a static link.
  sed -i 's/^Libs.private:.*/& -lgdi32 -lmsimg32/' "$prefixo/lib/pkgconfig/cairo.pc"
}
construir_openssl() {
  # Providers built in (no-module), so the legacy one needs no file at run time.
  # Its Configure adds the cross prefix to the tools itself.
  unset AR RANLIB RC WINDRES STRIP
  ./Configure mingw64 no-shared no-module no-tests --prefix="$prefixo" --libdir=lib \
    --cross-compile-prefix=$triplo- CC=gcc-posix CXX=g++-posix -O2 >configure.log
  make -j"$jobs" build_libs >/dev/null
  make install_dev >/dev/null
}
construir_postgresql-15() {
  # Only the client library, over the OpenSSL above.
  ./configure --host=$triplo --build="$(gcc -dumpmachine)" --prefix="$prefixo" \
    --without-readline --without-icu --without-zlib --with-ssl=openssl \
    LIBS="-lws2_32 -lcrypt32 -luser32 -ladvapi32" >configure.log
  make -j"$jobs" -C src/include >/dev/null
  make -j"$jobs" -C src/port >/dev/null
  make -j"$jobs" -C src/common >/dev/null
  # Its libpq.a for Windows is the DLL's import library: the archive is made of the objects.
  make -j"$jobs" -C src/interfaces/libpq >/dev/null
  make -C src/include install >/dev/null
  # Its own small pthread functions for Windows (over critical sections) would take the place of
  # the C++ runtime's in the program's link: renamed, in its objects only.
  local s renomear=()
  for s in pthread_self pthread_setspecific pthread_getspecific pthread_mutex_init \
           pthread_mutex_lock pthread_mutex_unlock; do
    renomear+=(--redefine-sym "$s=klivro_pq_$s")
  done
  for o in src/interfaces/libpq/*.o; do $triplo-objcopy "${renomear[@]}" "$o"; done
  rm -f libpq-estatica.a
  "$AR" rcs libpq-estatica.a src/interfaces/libpq/*.o
  install -D -m644 libpq-estatica.a "$prefixo/lib/libpq.a"
  install -m644 src/common/libpgcommon_shlib.a "$prefixo/lib/libpgcommon.a"
  install -m644 src/port/libpgport_shlib.a "$prefixo/lib/libpgport.a"
  install -m644 -t "$prefixo/include" src/interfaces/libpq/libpq-fe.h \
    src/interfaces/libpq/libpq-events.h
  local v
  v=$(sed -n 's/^#define PG_VERSION "\(.*\)"/\1/p' src/include/pg_config.h)
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: libpq\nDescription: PostgreSQL client library\nVersion: %s\nRequires.private: libssl libcrypto\nLibs: -L${libdir} -lpq\nLibs.private: -lpgcommon -lpgport -lsecur32 -lws2_32 -lcrypt32 -lwldap32\nCflags: -I${includedir}\n' \
    "$prefixo" "$v" >"$prefixo/lib/pkgconfig/libpq.pc"
}

construir_libp11() {
  # The library for PKCS#11 tokens over the OpenSSL above; not its OpenSSL engine.
  autotools_como_veio
  ./configure "${conf[@]}" >configure.log
  make -j"$jobs" -C src libp11.la >/dev/null
  make -C src install-libLTLIBRARIES install-includeHEADERS >/dev/null
  make install-pkgconfigDATA >/dev/null 2>&1 || install -D -m644 src/libp11.pc "$prefixo/lib/pkgconfig/libp11.pc"
}

construir_cpp-httplib() {
  # The library as its authors ship it: one header with its implementation inline (Debian's
  # installed header declares only, its code being in a shared library built for Linux).
  install -D -m644 httplib.h "$prefixo/include/httplib.h"
}

construir_bibliotecas() {
  mkdir -p "$prefixo/lib/pkgconfig" "$prefixo/include"
  rm -f "$prefixo/faltando.txt"
  local f inicio
  for f in "${fontes[@]}"; do
    [ -f "$prefixo/.feito-$f" ] && continue
    inicio=$SECONDS
    echo "== biblioteca para Windows: $f ($(sed -n "/^${f}_/p" "$prefixo/versoes.txt")) =="
    desempacotar "$f" || continue
    # In the background so that errexit holds inside the recipe (it is off in a condition).
    (cd "$obra/$f/src" && "construir_$f") >"$obra/$f.log" 2>&1 &
    if ! wait $!; then
      tail -30 "$obra/$f.log" >&2
      falta "$f: a compilação para Windows falhou (log completo: $obra/$f.log)"
    fi
    touch "$prefixo/.feito-$f"
    echo "   $f: $((SECONDS - inicio)) s"
  done
  # Static only: an import library left beside an archive would win the link.
  find "$prefixo/lib" -name '*.dll.a' -delete
  find "$prefixo/lib" -name '*.la' -delete
  rm -rf "$obra"
  touch "$prefixo/.pronto"
}

inicio_bibliotecas=$SECONDS
if [ -f "$prefixo/.pronto" ]; then
  echo "== bibliotecas para Windows: em cache ($prefixo) =="
else
  construir_bibliotecas
  echo "== bibliotecas para Windows: prontas em $((SECONDS - inicio_bibliotecas)) s ($prefixo) =="
fi
# Header-only libraries: the headers (and CMake package) of the Debian packages installed here.
mkdir -p "$prefixo/share/cmake"
cp -r /usr/include/nlohmann "$prefixo/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefixo/share/cmake/"
httplib_versao=$(sed -n 's/^#define CPPHTTPLIB_VERSION "\(.*\)"/\1/p' "$prefixo/include/httplib.h")
printf 'prefix=%s\nincludedir=${prefix}/include\n\nName: cpp-httplib\nDescription: HTTP server and client (header only)\nVersion: %s\nLibs: -lws2_32 -lcrypt32\nCflags: -I${includedir}\n' \
  "$prefixo" "$httplib_versao" >"$prefixo/lib/pkgconfig/cpp-httplib.pc"
if [ $so_bibliotecas -eq 1 ]; then
  echo "$prefixo"
  exit 0
fi

# --- The tool ------------------------------------------------------------------------------------
inicio_programa=$SECONDS
cmake -S . -B build-win64 --toolchain cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKLIVRO_WIN_BIBLIOTECAS="$prefixo" >build-win64.configurar.log 2>&1 ||
  { cat build-win64.configurar.log >&2; falta "a configuração de build-win64 falhou"; }
rm -f build-win64.configurar.log
cmake --build build-win64 -j"$jobs" >build-win64/build.log 2>&1 ||
  { tail -40 build-win64/build.log >&2; falta "a compilação para Windows falhou (build-win64/build.log)"; }
echo "== programa para Windows: build-win64/bin em $((SECONDS - inicio_programa)) s =="
