#!/usr/bin/env bash
# A PostgreSQL server of the tests' own, in a folder of its own, reachable only by its Unix
# socket there. "iniciar PASTA" creates and starts it and prints its connection string;
# "parar PASTA" stops it and removes the folder. The server refuses to run as root: as root it
# runs as the postgres user the Debian packages create.
# For ctest run by hand: "ctest-iniciar PASTA" does nothing when KLIVRO_PG is set, and otherwise
# starts a server in a folder of /tmp and writes its connection string to PASTA.conexao (or says
# why it could not, and the PostgreSQL cases skip); "ctest-parar PASTA" stops that server.
set -euo pipefail
acao=${1:?uso: postgres_teste.sh iniciar|parar PASTA}
pasta=${2:?uso: postgres_teste.sh iniciar|parar PASTA}
# Absolute paths, and a working folder the postgres user may enter (initdb and pg_ctl fail in a
# folder it cannot read, such as root's home in CI).
pasta=$(realpath -m "$pasta")
self=$(realpath "$0")
cd /
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -n "$bin" ] || { echo "postgres_teste.sh: servidor PostgreSQL não instalado" >&2; exit 1; }
como=()
if [ "$(id -u)" -eq 0 ]; then como=(runuser -u postgres --); fi
porta=5432

case "$acao" in
  ctest-iniciar)
    [ -n "${KLIVRO_PG:-}" ] && { echo "KLIVRO_PG definida: os testes usam o servidor dela"; exit 0; }
    bash "$self" ctest-parar "$pasta"
    # The server's folder under /tmp, which the postgres user can reach wherever the build is.
    servidor=$(mktemp -d "${TMPDIR:-/tmp}/klivro-pg-ctest-XXXXXX")
    erro=$(mktemp)
    if conexao=$(bash "$self" iniciar "$servidor" 2>"$erro"); then
      echo "$servidor" >"$pasta.servidor"
      echo "$conexao" >"$pasta.conexao"
      echo "servidor PostgreSQL dos testes: $conexao"
    else
      rm -rf "$servidor"
      echo "não foi possível iniciar um servidor PostgreSQL; os casos pg. serão pulados:"
      cat "$erro"
    fi
    rm -f "$erro"
    exit 0
    ;;
  ctest-parar)
    if [ -f "$pasta.servidor" ]; then
      bash "$self" parar "$(cat "$pasta.servidor")"
    fi
    rm -f "$pasta.servidor" "$pasta.conexao"
    exit 0
    ;;
  iniciar)
    mkdir -p "$pasta"
    [ ${#como[@]} -gt 0 ] && chown postgres: "$pasta"
    chmod 755 "$pasta"
    "${como[@]}" "$bin/initdb" -D "$pasta/dados" -U postgres --auth=trust -E UTF8 --locale=C \
      --no-sync >"$pasta/initdb.log" 2>&1 || { cat "$pasta/initdb.log" >&2; exit 1; }
    # One role logs in with a password, for the tests of refused and missing passwords; another
    # (klivro_leitura, created below) may only read what it is granted.
    sed -i '1i local all klivro_senha scram-sha-256' "$pasta/dados/pg_hba.conf"
    cat >>"$pasta/dados/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$pasta'
port = $porta
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
    "${como[@]}" "$bin/pg_ctl" -D "$pasta/dados" -l "$pasta/servidor.log" -w -t 60 start \
      >/dev/null || { cat "$pasta/servidor.log" >&2; exit 1; }
    "${como[@]}" "$bin/psql" -h "$pasta" -p "$porta" -U postgres -d postgres -qAt \
      -c "create role klivro_senha login password 'senha-de-teste'" \
      -c "create role klivro_leitura login" >/dev/null
    echo "host=$pasta port=$porta user=postgres"
    ;;
  parar)
    if [ -f "$pasta/dados/postmaster.pid" ]; then
      "${como[@]}" "$bin/pg_ctl" -D "$pasta/dados" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$pasta"
    ;;
  *)
    echo "uso: postgres_teste.sh iniciar|parar PASTA" >&2
    exit 2
    ;;
esac
