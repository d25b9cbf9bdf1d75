#!/usr/bin/python3
"""Benchmarks of the whole print at scale. One command per run:

  bench/executar.py dados     the data limit: large case print vs the bare queries (sqlite3 shell)
  bench/executar.py paginas   the page limit: wide case PDF vs a ReportLab peer drawing the dump
  bench/executar.py termos    two passes: wide case with terms vs without
  bench/executar.py escala    time per establishment-month at 10, 100 and 300 establishments
  bench/executar.py planos    EXPLAIN QUERY PLAN of the period and establishment lookups
  bench/executar.py lote      the PDF output alone: the engine's writer replaying a dump
  bench/executar.py paralelo  wide case with and without terms over 1, 2, 4, 8 and all cores' workers
  bench/executar.py lado-a-lado  wide case cut to three months: our prints, our PDF output
                              alone, iText 5 and ReportLab drawing the same dump, side by side
  bench/executar.py metas     every target side by side in one invocation, with the ratios
  bench/executar.py memoria   peak memory of a one-process print at 1k, 27k and 108k pages, with and
                              without terms, and of the PDF read-back check alone on each file
  bench/executar.py empresas  lote over 30, 100 and 300 companies x 1 establishment x 12 months
                              with every core: books per second and peak memory
  bench/executar.py todos     planos, dados, paginas, termos, escala, lote, postgresql, paralelo,
                              memoria

Every measured program is a child process under GNU time: wall time around it, CPU time and
peak resident memory of exactly that child. Repetitions count the fastest run. Ratios compare runs made in the same
invocation, so that the machine's noise cancels. The databases are generated on first use
(bench/gerar_base, fixed seed) under --dados and reused afterwards.
"""
import argparse
import json
import os
import platform
import re
import subprocess
import sys
import time

RAIZ = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON_SISTEMA = "/usr/bin/python3"  # where the Debian package python3-reportlab lives

CASOS = {
    "grande": {"estabs": 1, "meses": 12, "lancamentos": 100000},
    "amplo": {"estabs": 300, "meses": 12, "lancamentos": 2000},
}
INICIO, FIM = "01/01/2025", "31/12/2025"
LAYOUT_PRINCIPAL = "livro_rj.json"  # the book's layout, as the application opens it

# ------------------------------------------------------------------------------------------------

class Ambiente:
    def __init__(self, a):
        self.build = os.path.abspath(a.build)
        self.dados = os.path.abspath(a.dados or os.path.join(self.build, "dados"))
        self.saida = os.path.abspath(a.saida or os.path.join(self.build, "resultados"))
        self.app = os.path.join(self.build, "bin", "livro-apuracao")
        self.gerar = os.path.join(self.build, "bench", "gerar_base")
        self.layouts = os.path.abspath(a.layouts) if a.layouts else os.path.join(RAIZ, "layouts")
        self.plugin = a.plugin
        self.repeticoes = a.repeticoes
        os.makedirs(self.dados, exist_ok=True)
        os.makedirs(self.saida, exist_ok=True)
        for p in (self.app, self.gerar):
            if not os.access(p, os.X_OK):
                sys.exit("executar.py: programa não encontrado: %s (compile com cmake --build %s "
                         "--target livro-apuracao kTribORLivroApuracaoICMSRJ gerar_base)"
                         % (p, self.build))

    def base(self, caso):
        db = os.path.join(self.dados, caso + ".db")
        if not os.path.exists(db):
            c = CASOS[caso]
            print("Gerando %s (%d x %d x %d)..." % (db, c["estabs"], c["meses"], c["lancamentos"]),
                  flush=True)
            subprocess.run([self.gerar, "--db", db, "--estabelecimentos", str(c["estabs"]),
                            "--meses", str(c["meses"]), "--lancamentos", str(c["lancamentos"])],
                           check=True)
        with open(db, "rb") as f:  # into the page cache: every run below reads it warm
            while f.read(1 << 24):
                pass
        return db

    def imprimir(self, db, saida, formato="pdf", estabs=None, termos=False, paralelo=1,
                 inicio=INICIO, fim=FIM):
        # One process unless a run asks for workers: the other runs measure one print's path.
        cmd = [self.app, "imprimir", "--db", db, "--empresa", "1", "--inicio", inicio,
               "--fim", fim, "--formato", formato, "--saida", saida, "--layouts", self.layouts,
               "--paralelo", str(paralelo)]
        cmd += ["--todos"] if estabs is None else ["--estab", ",".join(map(str, estabs))]
        if termos:
            cmd.append("--termos")
        if self.plugin:
            cmd += ["--plugin", self.plugin]
        return cmd


def executar(cmd, rotulo, stdin=None, saida_arquivo=None):
    """Runs one child under GNU time: wall, CPU (user+sys) and peak RSS of exactly that child
    (time itself is small, so the RSS the child inherits before exec stays below 3 MB)."""
    medidas = os.path.join(os.environ.get("TMPDIR", "/tmp"), "klivro_bench_%d.time" % os.getpid())
    entrada = open(stdin, "rb") if stdin else subprocess.DEVNULL
    destino = open(saida_arquivo, "wb") if saida_arquivo else subprocess.PIPE
    t0 = time.monotonic()
    p = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M", "-o", medidas] + cmd,
                         stdin=entrada, stdout=destino, stderr=subprocess.PIPE)
    out, err = p.communicate()
    wall = time.monotonic() - t0
    if stdin:
        entrada.close()
    if saida_arquivo:
        destino.close()
    if p.returncode != 0:
        sys.stderr.write(err.decode("utf-8", "replace")[-4000:])
        raise SystemExit("executar.py: %s terminou com código %d:\n  %s"
                         % (rotulo, p.returncode, " ".join(cmd)))
    with open(medidas) as f:
        _, usr, sis, rss = f.read().split()[-4:]
    os.remove(medidas)
    return {"rotulo": rotulo, "wall": wall, "cpu": float(usr) + float(sis),
            "rss_mb": int(rss) / 1024.0, "stdout": (out or b"").decode("utf-8", "replace"),
            "stderr": err.decode("utf-8", "replace")}


def paginas_app(r):
    m = re.search(r"\((\d+) páginas?\)", r["stdout"] + r["stderr"])
    return int(m.group(1)) if m else None


def paginas_dump(caminho):
    n = 0
    with open(caminho, "rb") as f:
        for linha in f:
            if linha.startswith(b"== P"):
                n += 1
    return n


def melhor(rs):
    """The run of least wall time among repetitions (its CPU and RSS go with it): on a shared
    machine the least disturbed run is the closest to the program's own cost."""
    return min(rs, key=lambda r: r["wall"])


def tabela(linhas):
    cab = "| corrida | parede (s) | CPU (s) | RSS máx. (MB) | páginas | páginas/s |"
    out = [cab, "|---|---:|---:|---:|---:|---:|"]
    for r in linhas:
        pg = r.get("paginas")
        out.append("| %s | %.2f | %.2f | %.1f | %s | %s |" % (
            r["rotulo"], r["wall"], r["cpu"], r["rss_mb"], pg if pg is not None else "-",
            "%.0f" % (pg / r["wall"]) if pg else "-"))
    return "\n".join(out)


def relatar(amb, nome, texto, dados):
    print(texto, flush=True)
    with open(os.path.join(amb.saida, nome + ".md"), "w", encoding="utf-8") as f:
        f.write(texto + "\n")
    with open(os.path.join(amb.saida, nome + ".json"), "w", encoding="utf-8") as f:
        json.dump(dados, f, indent=1, ensure_ascii=False, default=str)


def veredito(ok):
    return "**atingida**" if ok else "**não atingida**"


# ------------------------------------------------------------------------------------------------

def registrar_consultas(amb, cmd, nome):
    """Runs the print once (not measured) with bench/registro_sql.c preloaded: every query it
    sends to SQLite, in order, as prepared and with its bound values written in."""
    so = os.path.join(amb.saida, "registro_sql.so")
    fonte = os.path.join(RAIZ, "bench", "registro_sql.c")
    if not os.path.exists(so) or os.path.getmtime(so) < os.path.getmtime(fonte):
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", so, fonte, "-ldl"], check=True)
    tsv = os.path.join(amb.saida, nome + "_registro.tsv")
    env = dict(os.environ, LD_PRELOAD=so, KLIVRO_REGISTRO_SQL=tsv)
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    with open(tsv, encoding="utf-8") as f:
        return [tuple(l.rstrip("\n").split("\t", 1)) for l in f if "\t" in l]


def roteiro_consultas(amb, db, cmd, nome):
    """The recorded queries as a script for the sqlite3 shell, output thrown away."""
    consultas = registrar_consultas(amb, cmd, nome)
    caminho = os.path.join(amb.saida, nome + "_consultas.sql")
    with open(caminho, "w", encoding="utf-8") as f:
        f.write(".output /dev/null\n")
        for _, expandida in consultas:
            f.write(expandida + ";\n")
    modelos = {}
    for modelo, _ in consultas:
        modelos[modelo] = modelos.get(modelo, 0) + 1
    return caminho, len(consultas), modelos


def corrida_dados(amb):
    db = amb.base("grande")
    pdf = os.path.join(amb.saida, "grande.pdf")
    roteiro, nconsultas, modelos = roteiro_consultas(amb, db, amb.imprimir(db, pdf), "grande")
    nua, app = [], []
    for _ in range(amb.repeticoes):  # alternated, so that a drift of the machine hits both
        r = executar(["sqlite3", "-bail", db], "consultas sozinhas (sqlite3)", stdin=roteiro)
        nua.append(r)
        r = executar(amb.imprimir(db, pdf), "impressão completa (PDF)")
        r["paginas"] = paginas_app(r)
        app.append(r)
    a, b = melhor(app), melhor(nua)
    razao = a["wall"] / b["wall"]
    texto = ("### Limite dos dados: caso grande (1 x 12 x 100.000), melhor de %d\n\n"
             "As consultas: as %d que a impressão faz (%d textos distintos), gravadas dela com os "
             "valores ligados.\n\n" % (amb.repeticoes, nconsultas, len(modelos)) + tabela([b, a]) +
             "\n\nRazão impressão / consultas: **%.2f** (meta <= 1,5: %s)\n"
             % (razao, veredito(razao <= 1.5)))
    relatar(amb, "dados", texto, {"consultas": nua, "impressao": app, "razao": razao})
    return razao


def corrida_paginas(amb):
    db = amb.base("amplo")
    dump = os.path.join(amb.saida, "amplo.txt")
    pdf = os.path.join(amb.saida, "amplo.pdf")
    pdf_rl = os.path.join(amb.saida, "amplo_reportlab.pdf")
    principal = os.path.join(amb.layouts, LAYOUT_PRINCIPAL)
    peer = [PYTHON_SISTEMA, os.path.join(RAIZ, "bench", "pico_reportlab.py"), dump, amb.layouts,
            principal, pdf_rl]
    txt, app, rl = [], [], []
    for _ in range(amb.repeticoes):
        r = executar(amb.imprimir(db, dump, "texto"), "impressão (texto, dá o dump)")
        r["paginas"] = paginas_dump(dump)
        txt.append(r)
        r = executar(amb.imprimir(db, pdf), "impressão completa (PDF)")
        r["paginas"] = paginas_app(r)
        app.append(r)
        r = executar(peer, "par ReportLab (só desenha o dump)")
        r["paginas"] = int(re.search(r"paginas=(\d+)", r["stdout"]).group(1))
        rl.append(r)
    a, b, t = melhor(app), melhor(rl), melhor(txt)
    razao = (a["paginas"] / a["wall"]) / (b["paginas"] / b["wall"])
    texto = ("### Limite das páginas: caso amplo (300 x 12 x 2.000), melhor de %d\n\n"
             % amb.repeticoes + tabela([t, a, b]) +
             "\n\nPáginas/s da impressão em PDF / do ReportLab: **%.2f** (meta >= 3: %s)\n"
             "RSS máximo da impressão em PDF: **%.1f MB** (meta <= 128: %s)\n"
             % (razao, veredito(razao >= 3), a["rss_mb"], veredito(a["rss_mb"] <= 128)))
    relatar(amb, "paginas", texto, {"texto": txt, "pdf": app, "reportlab": rl, "razao": razao})
    return razao


def corrida_termos(amb):
    db = amb.base("amplo")
    sem, com = [], []
    for _ in range(amb.repeticoes):
        r = executar(amb.imprimir(db, os.path.join(amb.saida, "amplo.pdf")), "sem termos (PDF)")
        r["paginas"] = paginas_app(r)
        sem.append(r)
        r = executar(amb.imprimir(db, os.path.join(amb.saida, "amplo_termos.pdf"), termos=True),
                     "com termos, duas passagens (PDF)")
        r["paginas"] = paginas_app(r)
        com.append(r)
    a, b = melhor(com), melhor(sem)
    razao = a["wall"] / b["wall"]
    texto = ("### Duas passagens: caso amplo com e sem termos, melhor de %d\n\n" % amb.repeticoes
             + tabela([b, a]) + "\n\nRazão com termos / sem termos: **%.2f** (meta <= 1,3: %s)\n"
             % (razao, veredito(razao <= 1.3)))
    relatar(amb, "termos", texto, {"sem": sem, "com": com, "razao": razao})
    return razao


def nucleos():
    """Every online core, whatever a capped `nproc` on a shared machine says."""
    return int(subprocess.run(["getconf", "_NPROCESSORS_ONLN"], capture_output=True,
                              text=True).stdout.strip() or os.cpu_count())


def carga():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def corrida_paralelo(amb):
    """The wide case with terms (PDF) with 1, 2, 4, 8 and all cores' workers, and the same
    without terms at each of them for the two-pass ratio; the text dumps of one process and of
    all cores compared first."""
    db = amb.base("amplo")
    todos = nucleos()
    ns = sorted({1, 2, 4, 8, todos})
    um = os.path.join(amb.saida, "paralelo_1.txt")
    varios = os.path.join(amb.saida, "paralelo_%d.txt" % todos)
    executar(amb.imprimir(db, um, formato="texto", termos=True, paralelo=1), "texto, 1")
    executar(amb.imprimir(db, varios, formato="texto", termos=True, paralelo=todos),
             "texto, %d" % todos)
    with open(um, "rb") as f1, open(varios, "rb") as f2:
        iguais = f1.read() == f2.read()
    paginas = paginas_dump(um)
    os.remove(varios)
    carga_antes = carga()

    def medir(n, termos):
        rs = []
        for _ in range(amb.repeticoes):
            nome = "paralelo_%d%s.pdf" % (n, "" if termos else "_sem_termos")
            r = executar(amb.imprimir(db, os.path.join(amb.saida, nome), termos=termos,
                                      paralelo=n),
                         "%s termos, --paralelo %d" % ("com" if termos else "sem", n))
            r["paginas"] = paginas_app(r)
            rs.append(r)
        return melhor(rs)

    linhas, sem = [], []
    for n in ns:
        linhas.append(medir(n, True))
        sem.append(medir(n, False))
    carga_depois = carga()
    base = linhas[0]["wall"]
    detalhe = ["| workers | aceleração | meta | com / sem termos | meta |",
               "|---:|---:|---|---:|---|"]
    ok = True
    for n, r, s in zip(ns, linhas, sem):
        acel = base / r["wall"]
        meta = 6.0 if n >= 15 else 0.6 * min(n, 8)
        razao = r["wall"] / s["wall"]
        ok = ok and acel >= meta and razao <= 1.3
        detalhe.append("| %d | %.2f | >= %.1f: %s | %.2f | <= 1,3: %s |"
                       % (n, acel, meta, veredito(acel >= meta), razao, veredito(razao <= 1.3)))
    texto = ("### Em paralelo: caso amplo com e sem termos, %d núcleos, melhor de %d\n\n"
             "Carga (loadavg) antes: %s; depois: %s.\n\n" % (todos, amb.repeticoes, carga_antes,
                                                           carga_depois)
             + "Texto de --paralelo 1 e --paralelo %d (%d páginas): %s\n\n"
             % (todos, paginas, "**idênticos**" if iguais else "**diferentes**")
             + tabela(linhas + sem) + "\n\n" + "\n".join(detalhe) + "\n")
    relatar(amb, "paralelo", texto, {"linhas": linhas, "sem": sem, "iguais": iguais,
                                     "carga": [carga_antes, carga_depois]})
    return ok and iguais


# The office's month at scale: many companies of one establishment each, a year of 2,000 entries
# a month; lote over every core. The smaller sizes show the memory staying flat.
EMPRESAS = [30, 100, 300]


def corrida_empresas(amb):
    """lote of 30, 100 and 300 companies x 1 establishment x 12 months with terms, definitive,
    one worker per core: wall time, books per second and peak memory (the largest of the batch's
    process and its workers); then the same command again, which prints nothing."""
    todos = nucleos()
    linhas, ok = [], True
    carga_antes = carga()
    for n in EMPRESAS:
        db = os.path.join(amb.dados, "empresas_%d.db" % n)
        if os.path.exists(db):
            for suf in ("", "-wal", "-shm"):
                if os.path.exists(db + suf):
                    os.remove(db + suf)
        print("Gerando %s (%d empresas x 1 x 12 x 2000)..." % (db, n), flush=True)
        subprocess.run([amb.gerar, "--db", db, "--empresas", str(n), "--estabelecimentos", "1",
                        "--meses", "12", "--lancamentos", "2000"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(db, "rb") as f:
            while f.read(1 << 24):
                pass
        pasta = os.path.join(amb.saida, "empresas_%d" % n)
        subprocess.run(["rm", "-rf", pasta], check=True)
        cmd = [amb.app, "lote", "--db", db, "--todas-empresas", "--inicio", INICIO, "--fim", FIM,
               "--termos", "--atualizar-controle", "--sim", "--pasta", pasta, "--layouts",
               amb.layouts]
        if amb.plugin:
            cmd += ["--plugin", amb.plugin]
        r = executar(cmd, "lote, %d empresas" % n)
        with open(os.path.join(pasta, "resumo.csv"), encoding="utf-8-sig") as f:
            resumo = [l.rstrip("\r\n").split(";") for l in f][1:]
        r["livros"] = sum(1 for l in resumo if l[8] == "impresso")
        r["paginas"] = sum(int(l[10]) for l in resumo)
        ok = ok and r["livros"] == n
        de_novo = executar(cmd, "lote de novo, %d empresas" % n)
        r["de_novo"] = de_novo["wall"]
        linhas.append(r)
    carga_depois = carga()
    detalhe = ["| empresas | livros | páginas | parede (s) | livros/s | páginas/s | RSS máx. (MB) "
               "| de novo (s) |", "|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for n, r in zip(EMPRESAS, linhas):
        detalhe.append("| %d | %d | %d | %.2f | %.1f | %.0f | %.1f | %.2f |"
                       % (n, r["livros"], r["paginas"], r["wall"], r["livros"] / r["wall"],
                          r["paginas"] / r["wall"], r["rss_mb"], r["de_novo"]))
    texto = ("### O mês de muitas empresas: lote com %d núcleos\n\n"
             "Carga (loadavg) antes: %s; depois: %s.\n\n" % (todos, carga_antes, carga_depois)
             + "\n".join(detalhe) + "\n")
    relatar(amb, "empresas", texto, {"linhas": linhas, "carga": [carga_antes, carga_depois]})
    return ok


def cnpj_valido(base12):
    def digito(s, pesos):
        r = sum(int(c) * w for c, w in zip(s, pesos)) % 11
        return "0" if r < 2 else str(11 - r)
    p1 = [5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]
    s = base12 + digito(base12, p1)
    return s + digito(s, [6] + p1)


ARQUIVOS_IMPORTACAO = 240


def corrida_importacao(amb):
    """importar-efd of a folder of 240 EFD files (the two real files, each as 120 companies: the
    0000's CNPJ changed) with --paralelo 1, 2, 4 and one per core, each into a new SQLite
    database; the databases compared table by table with the one of --paralelo 1."""
    import sqlite3
    origem = os.path.join(RAIZ, "..", "shared", "efd")
    reais = sorted(os.path.join(origem, n) for n in os.listdir(origem) if n.endswith(".txt"))
    pasta = os.path.join(amb.dados, "efd_importacao")
    subprocess.run(["rm", "-rf", pasta], check=True)
    os.makedirs(pasta)
    for i in range(ARQUIVOS_IMPORTACAO):
        with open(reais[i % len(reais)], "rb") as f:
            t = f.read()
        fim = t.index(b"\n")
        campos = t[:fim].split(b"|")
        campos[7] = cnpj_valido("%08d0001" % (10000000 + i)).encode()
        with open(os.path.join(pasta, "efd-%04d.txt" % i), "wb") as f:
            f.write(b"|".join(campos) + t[fim:])
    todos = nucleos()
    ns = sorted({1, 2, 4, todos})
    carga_antes = carga()
    linhas, despejos = [], {}
    for n in ns:
        rs = []
        for k in range(max(amb.repeticoes, 3)):
            db = os.path.join(amb.saida, "importacao_%d.db" % n)
            for suf in ("", "-wal", "-shm"):
                if os.path.exists(db + suf):
                    os.remove(db + suf)
            rs.append(executar([amb.app, "importar-efd", pasta, "--db", db, "--paralelo", str(n),
                                "--aceitar-cnpj-invalido"], "importar-efd, --paralelo %d" % n))
        r = melhor(rs)
        with sqlite3.connect(db) as c:
            despejos[n] = list(c.iterdump())
        os.remove(db)
        linhas.append(r)
    carga_depois = carga()
    iguais = all(despejos[n] == despejos[1] for n in ns)
    tamanho = sum(os.path.getsize(os.path.join(pasta, a)) for a in os.listdir(pasta))
    detalhe = ["| --paralelo | parede (s) | CPU (s) | arquivos/s | MiB/s | RSS máx. (MB) |",
               "|---:|---:|---:|---:|---:|---:|"]
    for n, r in zip(ns, linhas):
        detalhe.append("| %d | %.2f | %.2f | %.0f | %.1f | %.1f |"
                       % (n, r["wall"], r["cpu"], ARQUIVOS_IMPORTACAO / r["wall"],
                          tamanho / 1048576.0 / r["wall"], r["rss_mb"]))
    texto = ("### importar-efd de uma pasta: %d arquivos, %.0f MiB, %d núcleos\n\n"
             "Carga (loadavg) antes: %s; depois: %s. Bancos iguais, tabela por tabela, ao de "
             "--paralelo 1: %s.\n\n" % (ARQUIVOS_IMPORTACAO, tamanho / 1048576.0, todos,
                                          carga_antes, carga_depois, "sim" if iguais else "NÃO")
             + "\n".join(detalhe) + "\n")
    relatar(amb, "importacao", texto, {"linhas": linhas, "iguais": iguais,
                                       "carga": [carga_antes, carga_depois]})
    return iguais


# The three sizes of the flat-memory target: a few establishments for a year, every one for a
# quarter, every one for the year.
TAMANHOS_MEMORIA = [
    ("1k", [1, 2, 3], INICIO, FIM),
    ("27k", None, INICIO, "31/03/2025"),
    ("108k", None, INICIO, FIM),
]
META_MEMORIA_MB = 35.0


def corrida_memoria(amb):
    """Peak RSS of a one-process print to PDF (read-back check included) at three sizes of the
    wide case, with and without terms, and of the read-back check alone (bench/ler_pdf) on the
    file each print left: the memory must not grow with the pages."""
    db = amb.base("amplo")
    ler = os.path.join(amb.build, "bench", "ler_pdf")
    if not os.access(ler, os.X_OK):
        sys.exit("executar.py: programa não encontrado: %s (compile com cmake --build %s "
                 "--target ler_pdf)" % (ler, amb.build))
    linhas, leituras, ok = [], [], True
    carga_antes = carga()
    for nome, estabs, inicio, fim in TAMANHOS_MEMORIA:
        for termos in (False, True):
            pdf = os.path.join(amb.saida, "memoria_%s%s.pdf" % (nome, "_termos" if termos else ""))
            r = executar(amb.imprimir(db, pdf, estabs=estabs, termos=termos, inicio=inicio,
                                      fim=fim),
                         "impressão %s %s termos" % (nome, "com" if termos else "sem"))
            r["paginas"] = paginas_app(r)
            linhas.append(r)
            ok = ok and r["rss_mb"] <= META_MEMORIA_MB
            l = executar([ler, pdf], "leitura de volta, %s %s termos"
                         % (nome, "com" if termos else "sem"))
            paginas, segundos, _ = l["stdout"].split()
            l["paginas"], l["wall"] = int(paginas), float(segundos)
            leituras.append(l)
            os.remove(pdf)
    carga_depois = carga()
    detalhe = ["| páginas | termos | RSS máx. da impressão (MB) | meta | RSS máx. da leitura de "
               "volta sozinha (MB) |", "|---:|---|---:|---|---:|"]
    for r, l in zip(linhas, leituras):
        detalhe.append("| %d | %s | %.1f | <= %.0f: %s | %.1f |"
                       % (r["paginas"] or 0, "com" if "com termos" in r["rotulo"] else "sem",
                          r["rss_mb"], META_MEMORIA_MB, veredito(r["rss_mb"] <= META_MEMORIA_MB),
                          l["rss_mb"]))
    texto = ("### Memória: impressão em um processo, caso amplo em três tamanhos\n\n"
             "Carga (loadavg) antes: %s; depois: %s.\n\n" % (carga_antes, carga_depois)
             + tabela(linhas) + "\n\n" + "\n".join(detalhe) + "\n")
    relatar(amb, "memoria", texto, {"linhas": linhas, "leituras": leituras,
                                    "carga": [carga_antes, carga_depois]})
    return ok


def corrida_escala(amb):
    db = amb.base("amplo")
    linhas, res = [], []
    for n in (10, 100, 300):
        rs = []
        # Short runs feel the machine's noise most: they are repeated until each size has had
        # about as much time as the largest (best of the repetitions).
        for _ in range(max(amb.repeticoes, {10: 5, 100: 2, 300: 1}[n])):
            r = executar(amb.imprimir(db, os.path.join(amb.saida, "escala_%d.pdf" % n),
                                      estabs=list(range(1, n + 1))),
                         "%d estabelecimentos (PDF)" % n)
            r["paginas"] = paginas_app(r)
            rs.append(r)
        r = melhor(rs)
        r["ms_por_estab_mes"] = 1000.0 * r["wall"] / (n * 12)
        res.append(r)
    base = min(r["ms_por_estab_mes"] for r in res)
    var = (max(r["ms_por_estab_mes"] for r in res) - base) / base
    rss = [r["rss_mb"] for r in res]
    texto = ("### Escala: caso amplo, 10, 100 e 300 estabelecimentos x 12 meses (melhor de 5, 2 e "
             "1 corridas)\n\n" + tabela(res) + "\n\n| estabelecimentos | ms por estabelecimento-mês |"
             "\n|---:|---:|\n" + "\n".join("| %d | %.1f |" % (n, r["ms_por_estab_mes"])
                                         for n, r in zip((10, 100, 300), res)) +
             "\n\nVariação do tempo por estabelecimento-mês: **%.1f%%** (meta < 25%%: %s)\n"
             "RSS máximo: %s MB (meta: <= 128 e sem crescer com as páginas: %s)\n"
             % (100 * var, veredito(var < 0.25), " / ".join("%.1f" % x for x in rss),
                veredito(max(rss) <= 128 and max(rss) - min(rss) <= 0.15 * min(rss))))
    relatar(amb, "escala", texto, {"corridas": res, "variacao": var})
    return var


def corrida_planos(amb):
    """EXPLAIN QUERY PLAN of every distinct query a print of one establishment of the wide case
    runs (recorded from the print itself), with the values of its first execution."""
    db = amb.base("amplo")
    pdf = os.path.join(amb.saida, "planos.pdf")
    consultas = registrar_consultas(amb, amb.imprimir(db, pdf, estabs=[7]), "planos")
    primeira, vezes = {}, {}
    for modelo, expandida in consultas:
        primeira.setdefault(modelo, expandida)
        vezes[modelo] = vezes.get(modelo, 0) + 1
    partes = ["### Planos das consultas (EXPLAIN QUERY PLAN, banco amplo, estabelecimento 7, "
              "12 meses)\n\nCada consulta distinta que a impressão faz, com os valores da sua "
              "primeira execução, e quantas vezes ela roda.\n"]
    sem_indice = []
    for modelo, expandida in primeira.items():
        r = subprocess.run(["sqlite3", db, "EXPLAIN QUERY PLAN " + expandida], text=True,
                           capture_output=True, check=True)
        plano = r.stdout.strip()
        partes.append("`%s` (%d vez%s):\n```\n%s\n```" % (
            modelo.strip(), vezes[modelo], "es" if vezes[modelo] > 1 else "", plano))
        if re.search(r"SCAN (LCTOFIS|PERIODOAPURADOFIS|OUTRAOPERACAOICMSRJ|ICMSRECOLHER|"
                     r"APURACAOSTUF|APURACAODIFALUF|APURACAODECLARADA|ESTAB|NUMERACAOLIVRO|"
                     r"LIVROIMPRESSO)\b", plano):
            sem_indice.append(modelo)
    partes.append("Consultas que percorrem uma tabela inteira de movimento ou de estabelecimentos: "
                  "%s\n" % ("; ".join(sem_indice) if sem_indice else "nenhuma"))
    relatar(amb, "planos", "\n\n".join(partes), {"sem_indice": sem_indice})
    return sem_indice


def linhas_de_palavras(pdf, ultima):
    """pdftotext -layout of pages 1..ultima, split at form feeds, each line as its words: cairo
    declares glyph widths cut to whole thousandths of the em, so its words stand a few hundredths
    of a point from ours, enough for pdftotext to pad a column with a space more or less though
    nothing moved; the words, their lines and their order must be the same."""
    t = subprocess.run(["pdftotext", "-layout", "-f", "1", "-l", str(ultima), pdf, "-"],
                       capture_output=True, text=True, check=True).stdout
    return [[l.split() for l in p.splitlines()] for p in t.split("\f")]


def paginas_iguais(a, b, ultima=500):
    """Whether the first pages of two PDFs have the same words on the same lines; the first page
    that differs otherwise."""
    pa, pb = linhas_de_palavras(a, ultima), linhas_de_palavras(b, ultima)
    for i, (x, y) in enumerate(zip(pa, pb)):
        if x != y:
            return "**diferentes** a partir da página %d" % (i + 1)
    return "**iguais**" if len(pa) == len(pb) else "**diferentes** no número de páginas"


def corrida_lote(amb, maximo=20000):
    """The PDF output alone, replayed from the wide case's dump through the engine's writer
    (bench/pdf_em_lote.cpp). Uses the dump and figures of 'paginas'."""
    dump = os.path.join(amb.saida, "amplo.txt")
    if not os.path.exists(dump):
        executar(amb.imprimir(amb.base("amplo"), dump, "texto"), "impressão (texto, dá o dump)")
    prog = os.path.join(amb.build, "bench", "pdf_em_lote")
    if not os.access(prog, os.X_OK):
        sys.exit("executar.py: programa não encontrado: %s (compile o alvo pdf_em_lote)" % prog)
    principal = os.path.join(amb.layouts, LAYOUT_PRINCIPAL)
    r = executar([prog, dump, principal, amb.layouts, os.path.join(amb.saida, "reprise"),
                  str(maximo)], "reprise do dump em PDF")
    linhas, pps = [], {}
    for l in r["stdout"].splitlines():
        nome, resto = l.split(":", 1)
        kv = dict(x.split("=") for x in resto.split())
        pps[nome] = float(kv["paginas_por_segundo"])
        linhas.append("| %s | %s | %s | %s | %.1f MB |" % (
            {"motor": "saída PDF do motor", "cairo": "par: o escritor PDF do cairo"}[nome],
            kv["paginas"], kv["segundos"], kv["paginas_por_segundo"], int(kv["bytes"]) / 1e6))
    texto = ("### Só a saída PDF: reprise das %d primeiras páginas do caso amplo\n\n"
             "| escritor | páginas | s | páginas/s | arquivo |\n|---|---:|---:|---:|---:|\n"
             % maximo + "\n".join(linhas) + "\n")
    base = os.path.join(amb.saida, "reprise")
    if "cairo" in pps:
        texto += ("\nAs 500 primeiras páginas, palavra por palavra e linha por linha no texto "
                  "diagramado pelo pdftotext, nosso escritor e o do cairo: %s\n"
                  % paginas_iguais(base + "_motor.pdf", base + "_cairo.pdf"))
    anterior = os.path.join(amb.saida, "paginas.json")
    if os.path.exists(anterior):
        with open(anterior, encoding="utf-8") as f:
            p = json.load(f)
        t = melhor(p["texto"])
        rl = melhor(p["reportlab"])
        pg = t["paginas"]
        for nome in ("motor", "cairo"):
            proj = pg / (t["wall"] + pg / pps[nome])
            texto += ("\nEstimativa com o escritor '%s': impressão em texto (%.1f s) + PDF de %d "
                      "páginas a %.0f páginas/s = %.0f páginas/s, %.2f x o ReportLab (%.0f "
                      "páginas/s)" % (nome, t["wall"], pg, pps[nome], proj,
                                      proj / (rl["paginas"] / rl["wall"]),
                                      rl["paginas"] / rl["wall"]))
        texto += "\n"
    relatar(amb, "lote", texto, {"pps": pps})


def corrida_postgresql(amb):
    """The large case printed from PostgreSQL beside the same print from SQLite: the database
    copied with copiar-banco into a server of its own (scripts/postgres_teste.sh, Unix socket on
    this machine) unless KLIVRO_PG names one; ANALYZE after the copy; alternated, best of N."""
    db = amb.base("grande")
    servidor = os.environ.get("KLIVRO_PG")
    pasta = None
    if not servidor:
        pasta = os.path.join(amb.dados, "postgresql")
        subprocess.run(["bash", os.path.join(RAIZ, "scripts", "postgres_teste.sh"), "parar", pasta],
                       check=True)
        servidor = subprocess.run(["bash", os.path.join(RAIZ, "scripts", "postgres_teste.sh"),
                                   "iniciar", pasta], check=True, capture_output=True,
                                  text=True).stdout.strip()
    try:
        psql = ["psql", servidor + " dbname=postgres", "-qAt", "-v", "ON_ERROR_STOP=1"]
        subprocess.run(psql + ["-c", "drop database if exists klivro_bench_grande"], check=True)
        subprocess.run(psql + ["-c", "create database klivro_bench_grande"], check=True)
        pg = servidor + " dbname=klivro_bench_grande"
        copia = executar([amb.app, "copiar-banco", "--de", db, "--para", pg],
                         "copiar-banco (SQLite -> PostgreSQL)")
        subprocess.run(["psql", pg, "-qAt", "-c", "analyze"], check=True)
        pdf_s = os.path.join(amb.saida, "grande-sqlite.pdf")
        pdf_p = os.path.join(amb.saida, "grande-postgresql.pdf")
        ds, dp = pdf_s + ".txt", pdf_p + ".txt"
        # The same book from both: the text dumps compare equal.
        executar(amb.imprimir(db, ds, formato="texto"), "texto (SQLite)")
        executar(amb.imprimir(pg, dp, formato="texto"), "texto (PostgreSQL)")
        with open(ds, "rb") as a, open(dp, "rb") as b:
            iguais = a.read() == b.read()
        sq, pq = [], []
        for _ in range(amb.repeticoes):
            r = executar(amb.imprimir(db, pdf_s), "impressão completa (PDF), SQLite")
            r["paginas"] = paginas_app(r)
            sq.append(r)
            r = executar(amb.imprimir(pg, pdf_p), "impressão completa (PDF), PostgreSQL")
            r["paginas"] = paginas_app(r)
            pq.append(r)
        a, b = melhor(pq), melhor(sq)
        razao = a["wall"] / b["wall"]
        texto = ("### PostgreSQL ao lado do SQLite: caso grande (1 x 12 x 100.000), melhor de %d\n\n"
                 % amb.repeticoes + tabela([b, a]) +
                 "\n\nCópia com copiar-banco: %.1f s. Mesmo livro nos dois bancos (dump de texto "
                 "igual): %s.\n\nRazão PostgreSQL / SQLite: **%.2f** (meta <= 2: %s)\n"
                 % (copia["wall"], "sim" if iguais else "**não**", razao, veredito(razao <= 2.0)))
        relatar(amb, "postgresql", texto, {"sqlite": sq, "postgresql": pq, "razao": razao,
                                           "copia": copia, "iguais": iguais})
        return razao
    finally:
        if pasta:
            subprocess.run(["bash", os.path.join(RAIZ, "scripts", "postgres_teste.sh"), "parar",
                            pasta])


FIM_TRIMESTRE = "31/03/2025"  # the wide case cut to three months: about 25,840 pages
ITEXT_JAR = "/usr/share/java/itext5.jar"  # Debian's libitext5-java


def compilar_itext(amb):
    """bench/PicoItext.java compiled against Debian's iText 5 into BUILD/bench/java."""
    fonte = os.path.join(RAIZ, "bench", "PicoItext.java")
    destino = os.path.join(amb.build, "bench", "java")
    classe = os.path.join(destino, "PicoItext.class")
    for p, pacote in ((ITEXT_JAR, "libitext5-java"), ("/usr/bin/javac", "default-jdk-headless")):
        if not os.path.exists(p):
            sys.exit("executar.py: %s ausente: rode bash bench/deps.sh (instala %s)" % (p, pacote))
    if not os.path.exists(classe) or os.path.getmtime(classe) < os.path.getmtime(fonte):
        os.makedirs(destino, exist_ok=True)
        subprocess.run(["javac", "-encoding", "UTF-8", "-cp", ITEXT_JAR, "-d", destino, fonte],
                       check=True)
    return ["java", "-cp", ITEXT_JAR + ":" + destino, "PicoItext"]


def versoes_pares():
    it = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libitext5-java"],
                        capture_output=True, text=True).stdout.strip() or "?"
    j = subprocess.run(["java", "-version"], capture_output=True, text=True)
    java = (j.stderr.splitlines() or ["?"])[0]
    return "iText 5 (Debian libitext5-java %s) em %s" % (it, java)


def tabela_com_arquivo(linhas):
    out = ["| corrida | parede (s) | CPU (s) | RSS máx. (MB) | páginas | páginas/s | arquivo (MB) |",
           "|---|---:|---:|---:|---:|---:|---:|"]
    for r in linhas:
        pg = r.get("paginas")
        out.append("| %s | %.2f | %s | %.1f | %s | %s | %s |" % (
            r["rotulo"], r["wall"], "%.2f" % r["cpu"] if r.get("cpu") is not None else "-",
            r["rss_mb"], pg if pg is not None else "-",
            "%.0f" % (pg / r["wall"]) if pg else "-",
            "%.1f" % (r["bytes"] / 1e6) if r.get("bytes") else "-"))
    return "\n".join(out)


def corrida_lado_a_lado(amb):
    """One run, side by side on the wide case cut to three months, every program on one core
    of its own (ours with --paralelo 1): our text print (data and pagination, no PDF: it gives
    the dump), our whole print to PDF, our PDF output alone replaying the dump (bench/pdf_em_lote,
    our writer and cairo's), iText 5 and ReportLab drawing the same dump with the same fonts."""
    db = amb.base("amplo")
    dump = os.path.join(amb.saida, "trimestre.txt")
    principal = os.path.join(amb.layouts, LAYOUT_PRINCIPAL)
    itext = compilar_itext(amb)
    if subprocess.run([PYTHON_SISTEMA, "-c", "import reportlab"]).returncode != 0:
        sys.exit("executar.py: ReportLab ausente: rode bash bench/deps.sh (python3-reportlab)")
    lote = os.path.join(amb.build, "bench", "pdf_em_lote")
    carga_antes = carga()
    ts, pdfs, lotes, its, rls = [], [], [], [], []
    for _ in range(amb.repeticoes):  # interleaved, so that a drift of the machine hits all
        r = executar(amb.imprimir(db, dump, "texto", fim=FIM_TRIMESTRE),
                     "nossa impressão em texto (dados e paginação, sem PDF)")
        r["paginas"] = paginas_dump(dump)
        ts.append(r)
        pdf = os.path.join(amb.saida, "trimestre_motor.pdf")
        r = executar(amb.imprimir(db, pdf, fim=FIM_TRIMESTRE), "nossa impressão completa em PDF")
        r["paginas"] = paginas_app(r)
        r["bytes"] = os.path.getsize(pdf)
        pdfs.append(r)
        if os.access(lote, os.X_OK):
            base = os.path.join(amb.saida, "trimestre_reprise")
            r = executar([lote, dump, principal, amb.layouts, base], "nossa saída PDF sozinha")
            # The program's own clock: the dump is read into memory before it starts.
            for l in r["stdout"].splitlines():
                nome, resto = l.split(":", 1)
                kv = dict(x.split("=") for x in resto.split())
                # The process's CPU and RSS cover every writer it replays and the dump read
                # into memory: the row shows the writer's own clock and CPU, the process's RSS.
                rr = dict(r, rotulo=r["rotulo"] + (", escritor padrão" if nome == "motor"
                                                   else ", %s" % nome) + " (reprise do dump)",
                          wall=float(kv["segundos"]), paginas=int(kv["paginas"]),
                          bytes=int(kv["bytes"]), wall_processo=r["wall"], cpu_processo=r["cpu"],
                          cpu=float(kv["cpu"]) if "cpu" in kv else None, escritor=nome)
                lotes.append(rr)
        out = os.path.join(amb.saida, "trimestre_itext.pdf")
        r = executar(itext + [dump, amb.layouts, principal, out],
                     "par iText 5 (só desenha o dump, com a partida da JVM)")
        r["paginas"] = int(re.search(r"paginas=(\d+)", r["stdout"]).group(1))
        r["bytes"] = os.path.getsize(out)
        its.append(r)
        out = os.path.join(amb.saida, "trimestre_reportlab.pdf")
        r = executar([PYTHON_SISTEMA, os.path.join(RAIZ, "bench", "pico_reportlab.py"), dump,
                      amb.layouts, principal, out], "par ReportLab (só desenha o dump)")
        r["paginas"] = int(re.search(r"paginas=(\d+)", r["stdout"]).group(1))
        r["bytes"] = os.path.getsize(out)
        rls.append(r)
    carga_depois = carga()
    t = melhor(ts)
    nossos = [melhor(pdfs)]
    por_rotulo = {}
    for r in lotes:
        por_rotulo.setdefault(r["rotulo"], []).append(r)
    sozinhos = [melhor(v) for v in por_rotulo.values()]
    it, rl = melhor(its), melhor(rls)
    linhas = nossos + [t] + sozinhos + [it, rl]
    principal_r = nossos[0]
    pps = lambda r: r["paginas"] / r["wall"]
    texto = ("### Lado a lado: caso amplo cortado em três meses (300 x 3 x 2.000), melhor de %d\n\n"
             "Carga da máquina (loadavg 1/5/15 min) antes: %s; depois: %s. Máquina compartilhada "
             "com outros processos: os números são pessimistas e as razões comparam corridas "
             "intercaladas da mesma invocação.\n\nPares: %s; ReportLab: %s.\n\n"
             % (amb.repeticoes, carga_antes, carga_depois, versoes_pares(), reportlab_versao())
             + tabela_com_arquivo(linhas) + "\n\n"
             "A saída PDF sozinha conta o relógio e a CPU do próprio escritor, depois de ler o "
             "dump inteiro em memória; o RSS é o do processo (todas as páginas lidas).\n\n"
             "%s / iText desenhando o dump: **%.2f x** as páginas/s (meta > 1: %s)\n"
             "%s / ReportLab desenhando o dump: **%.2f x** as páginas/s\n"
             % (maiuscula(principal_r["rotulo"]), pps(principal_r) / pps(it),
                veredito(pps(principal_r) > pps(it)), maiuscula(principal_r["rotulo"]),
                pps(principal_r) / pps(rl)))
    # cairo's writer, the peer in bench/pares/, on the same replayed pages.
    por_escritor = {r["escritor"]: r for r in sozinhos}
    if "motor" in por_escritor and "cairo" in por_escritor:
        m, c = por_escritor["motor"], por_escritor["cairo"]
        texto += ("Saída PDF sozinha, nosso escritor / o do cairo: **%.2f x** as páginas/s; "
                  "arquivo **%.2f** (meta <= 1: %s)\n"
                  % (pps(m) / pps(c), m["bytes"] / c["bytes"], veredito(m["bytes"] <= c["bytes"])))
    relatar(amb, "lado_a_lado", texto, {"texto": ts, "pdf": pdfs, "sozinha": lotes, "itext": its,
                                        "reportlab": rls, "carga": [carga_antes, carga_depois]})


# ------------------------------------------------------------------------------------------------
# The targets side by side in one invocation (bench/executar.py metas).

METAS = {"piso": 1.3, "itext": 2.5, "termos": 1.15, "pg": 1.1, "amplo15": 1.5}


class ServidorPostgreSQL:
    """The server of KLIVRO_PG, or one of its own under DADOS/postgresql (stopped at the end)."""

    def __init__(self, amb):
        self.pasta = None
        self.servidor = os.environ.get("KLIVRO_PG")
        if not self.servidor:
            self.pasta = os.path.join(amb.dados, "postgresql")
            script = os.path.join(RAIZ, "scripts", "postgres_teste.sh")
            subprocess.run(["bash", script, "parar", self.pasta], check=True)
            self.servidor = subprocess.run(["bash", script, "iniciar", self.pasta], check=True,
                                           capture_output=True, text=True).stdout.strip()

    def parar(self):
        if self.pasta:
            subprocess.run(["bash", os.path.join(RAIZ, "scripts", "postgres_teste.sh"), "parar",
                            self.pasta])

    def psql(self, banco, sql):
        return subprocess.run(["psql", self.servidor + " dbname=" + banco, "-qAt", "-v",
                               "ON_ERROR_STOP=1", "-c", sql], check=True, capture_output=True,
                              text=True).stdout.strip()

    def cpu(self):
        """CPU seconds of the server's processes so far (the postmaster, its live children and
        the backends it has reaped), or None when the server is not a process of this machine."""
        try:
            pasta = self.psql("postgres", "show data_directory")
            with open(os.path.join(pasta, "postmaster.pid")) as f:
                pai = int(f.readline())
        except (OSError, ValueError, subprocess.CalledProcessError):
            return None
        hz = os.sysconf("SC_CLK_TCK")
        total = 0.0
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    campos = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            ppid = int(campos[1])
            if int(pid) == pai:  # utime, stime and the reaped children's cutime, cstime
                total += sum(int(x) for x in campos[11:15]) / hz
            elif ppid == pai:
                total += (int(campos[11]) + int(campos[12])) / hz
        return total


def corrida_metas(amb):
    """Every target of one print side by side, measured in this one invocation: the whole print
    on one core against its floor (the book's own queries read bare through SQLite's C API,
    bench/consultas_nuas.c, plus our PDF writer alone replaying the pages) and against iText 5 and ReportLab drawing the same
    pages; terms against no terms; PostgreSQL against SQLite at 1 and 8 workers, with the
    client's and the server's CPU; peak memory at three sizes; the wide case with terms at 1
    worker and at every core. One-core figures: the wide case cut to three months."""
    db = amb.base("amplo")
    carga_antes = carga()
    dump = os.path.join(amb.saida, "metas_trimestre.txt")
    pdf = os.path.join(amb.saida, "metas_trimestre.pdf")
    principal = os.path.join(amb.layouts, LAYOUT_PRINCIPAL)
    itext = compilar_itext(amb)
    lote = os.path.join(amb.build, "bench", "pdf_em_lote")
    # The book's own queries, recorded from the print, replayed bare through the C API.
    consultas = registrar_consultas(amb, amb.imprimir(db, pdf, fim=FIM_TRIMESTRE),
                                    "metas_trimestre")
    nuas = os.path.join(amb.saida, "consultas_nuas")
    fonte = os.path.join(RAIZ, "bench", "consultas_nuas.c")
    if not os.path.exists(nuas) or os.path.getmtime(nuas) < os.path.getmtime(fonte):
        subprocess.run(["cc", "-O2", "-o", nuas, fonte, "-lsqlite3"], check=True)
    registro = os.path.join(amb.saida, "metas_trimestre_registro.tsv")
    m = {k: [] for k in ("texto", "pdf", "termos", "consultas", "escritor", "itext", "reportlab")}
    for _ in range(amb.repeticoes):  # interleaved, so that a drift of the machine hits all
        r = executar(amb.imprimir(db, dump, "texto", fim=FIM_TRIMESTRE),
                     "nossa impressão em texto (dá o dump)")
        r["paginas"] = paginas_dump(dump)
        m["texto"].append(r)
        r = executar(amb.imprimir(db, pdf, fim=FIM_TRIMESTRE), "nossa impressão completa em PDF")
        r["paginas"] = paginas_app(r)
        m["pdf"].append(r)
        r = executar(amb.imprimir(db, pdf, fim=FIM_TRIMESTRE, termos=True),
                     "nossa impressão completa em PDF, com termos (duas passagens)")
        r["paginas"] = paginas_app(r)
        m["termos"].append(r)
        r = executar([nuas, db, registro], "as %d consultas do livro, nuas (API C do SQLite)"
                     % len(consultas))
        kv = dict(x.split("=") for x in r["stdout"].split())
        r["wall"] = float(kv["segundos"])  # its own clock, after the log is read
        m["consultas"].append(r)
        r = executar([lote, dump, principal, amb.layouts, os.path.join(amb.saida, "metas_lote")],
                     "nosso escritor PDF sozinho (reprise do dump)")
        motor = next(l for l in r["stdout"].splitlines() if l.startswith("motor:"))
        kv = dict(x.split("=") for x in motor.split(":", 1)[1].split())
        r.update(wall=float(kv["segundos"]), cpu=float(kv["cpu"]), paginas=int(kv["paginas"]))
        m["escritor"].append(r)
        r = executar(itext + [dump, amb.layouts, principal, os.path.join(amb.saida, "metas_it.pdf")],
                     "par iText 5 (desenha o dump, com a partida da JVM)")
        r["paginas"] = int(re.search(r"paginas=(\d+)", r["stdout"]).group(1))
        m["itext"].append(r)
        r = executar([PYTHON_SISTEMA, os.path.join(RAIZ, "bench", "pico_reportlab.py"), dump,
                      amb.layouts, principal, os.path.join(amb.saida, "metas_rl.pdf")],
                     "par ReportLab (desenha o dump)")
        r["paginas"] = int(re.search(r"paginas=(\d+)", r["stdout"]).group(1))
        m["reportlab"].append(r)
    b = {k: melhor(v) for k, v in m.items()}
    pps = lambda r: r["paginas"] / r["wall"]
    piso = b["consultas"]["wall"] + b["escritor"]["wall"]

    # PostgreSQL beside SQLite: the same three months, the whole database copied and analysed.
    pg = ServidorPostgreSQL(amb)
    bancos = []
    try:
        pg.psql("postgres", "drop database if exists klivro_metas_amplo")
        pg.psql("postgres", "create database klivro_metas_amplo")
        destino = pg.servidor + " dbname=klivro_metas_amplo"
        copia = executar([amb.app, "copiar-banco", "--de", db, "--para", destino],
                         "copiar-banco (SQLite -> PostgreSQL)")
        for workers in (1, 8):
            for nome, origem in (("SQLite", db), ("PostgreSQL", destino)):
                antes = pg.cpu()
                r = executar(amb.imprimir(origem, pdf, fim=FIM_TRIMESTRE, paralelo=workers),
                             "%s, --paralelo %d" % (nome, workers))
                depois = pg.cpu()
                r["paginas"] = paginas_app(r)
                r["cpu_servidor"] = (depois - antes) if nome == "PostgreSQL" and antes is not None \
                    and depois is not None else None
                r["workers"], r["banco"] = workers, nome
                bancos.append(r)
        pg.psql("postgres", "drop database if exists klivro_metas_amplo")
    finally:
        pg.parar()

    # Peak memory at three sizes (its own table), then the wide case with terms.
    corrida_memoria(amb)
    with open(os.path.join(amb.saida, "memoria.json"), encoding="utf-8") as f:
        memoria = json.load(f)["linhas"]
    todos = nucleos()
    amplos = []
    for workers in (1, todos):
        r = executar(amb.imprimir(db, os.path.join(amb.saida, "metas_amplo.pdf"), termos=True,
                                  paralelo=workers),
                     "caso amplo com termos (300 x 12), --paralelo %d" % workers)
        r["paginas"] = paginas_app(r)
        amplos.append(r)
    carga_depois = carga()

    def razao_pg(w):
        s = next(r for r in bancos if r["workers"] == w and r["banco"] == "SQLite")
        p = next(r for r in bancos if r["workers"] == w and r["banco"] == "PostgreSQL")
        return p["wall"] / s["wall"]

    linhas_pg = ["| banco | workers | parede (s) | CPU do programa (s) | CPU do servidor (s) |",
                 "|---|---:|---:|---:|---:|"]
    for r in bancos:
        linhas_pg.append("| %s | %d | %.2f | %.2f | %s |" % (
            r["banco"], r["workers"], r["wall"], r["cpu"],
            "%.2f" % r["cpu_servidor"] if r["cpu_servidor"] is not None else "-"))
    rss = max(r["rss_mb"] for r in memoria)
    metas = [
        ("impressão completa / piso (consultas nuas + escritor sozinho)",
         b["pdf"]["wall"] / piso, "<= %.2f" % METAS["piso"], b["pdf"]["wall"] / piso <= METAS["piso"]),
        ("nossa impressão / iText desenhando o dump (páginas/s)", pps(b["pdf"]) / pps(b["itext"]),
         ">= %.1f" % METAS["itext"], pps(b["pdf"]) / pps(b["itext"]) >= METAS["itext"]),
        ("nossa impressão / ReportLab desenhando o dump (páginas/s)",
         pps(b["pdf"]) / pps(b["reportlab"]), "-", None),
        ("com termos / sem termos, um processo", b["termos"]["wall"] / b["pdf"]["wall"],
         "<= %.2f" % METAS["termos"], b["termos"]["wall"] / b["pdf"]["wall"] <= METAS["termos"]),
        ("PostgreSQL / SQLite, 1 worker", razao_pg(1), "<= %.1f" % METAS["pg"],
         razao_pg(1) <= METAS["pg"]),
        ("PostgreSQL / SQLite, 8 workers", razao_pg(8), "<= %.1f" % METAS["pg"],
         razao_pg(8) <= METAS["pg"]),
        ("RSS máximo de uma impressão, 1k/27k/108k páginas (MB)", rss,
         "<= %.0f" % META_MEMORIA_MB, rss <= META_MEMORIA_MB),
        ("caso amplo com termos, --paralelo %d (s)" % todos, amplos[1]["wall"],
         "< %.1f" % METAS["amplo15"], amplos[1]["wall"] < METAS["amplo15"]),
    ]
    texto = ("### Metas lado a lado (uma invocação), melhor de %d\n\n"
             "Carga da máquina (loadavg 1/5/15 min) antes: %s; depois: %s; %d núcleos. Máquina "
             "compartilhada: as razões comparam corridas intercaladas desta invocação.\n\n"
             "Um núcleo, caso amplo cortado em três meses:\n\n"
             % (amb.repeticoes, carga_antes, carga_depois, todos)
             + tabela([b[k] for k in ("pdf", "termos", "texto", "consultas", "escritor", "itext",
                                      "reportlab")])
             + "\n\nPiso: %.2f s (consultas nuas %.2f s + escritor sozinho %.2f s).\n\n"
             "PostgreSQL ao lado do SQLite (cópia: %.1f s):\n\n"
             % (piso, b["consultas"]["wall"], b["escritor"]["wall"], copia["wall"])
             + "\n".join(linhas_pg) + "\n\nCaso amplo com termos:\n\n" + tabela(amplos)
             + "\n\n| medida | valor | meta | veredito |\n|---|---:|---|---|\n"
             + "\n".join("| %s | %.2f | %s | %s |" % (n, v, meta, "-" if ok is None
                                                       else veredito(ok))
                         for n, v, meta, ok in metas) + "\n")
    relatar(amb, "metas", texto, {"um_nucleo": m, "bancos": bancos, "memoria": memoria,
                                  "amplo": amplos, "carga": [carga_antes, carga_depois],
                                  "metas": [(n, v, meta, ok) for n, v, meta, ok in metas]})


def maiuscula(t):
    return t[:1].upper() + t[1:]


def reportlab_versao():
    return subprocess.run([PYTHON_SISTEMA, "-c", "import reportlab; print(reportlab.Version)"],
                          capture_output=True, text=True).stdout.strip() or "ausente"


def maquina():
    modelo = "?"
    with open("/proc/cpuinfo") as f:
        for l in f:
            if l.startswith("model name"):
                modelo = l.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) / 1024 / 1024
    sq = subprocess.run(["sqlite3", "--version"], capture_output=True, text=True).stdout.split()[0]
    rl = subprocess.run([PYTHON_SISTEMA, "-c", "import reportlab; print(reportlab.Version)"],
                        capture_output=True, text=True).stdout.strip() or "ausente"
    return ("Máquina: %d CPUs (nproc), %.1f GiB de memória, CPU \"%s\", %s; sqlite3 %s; "
            "ReportLab %s; Python %s" % (os.cpu_count(), mem, modelo, platform.platform(), sq, rl,
                                         platform.python_version()))


def main():
    p = argparse.ArgumentParser(description="Benchmarks do livro de apuração em grande escala.")
    p.add_argument("corrida",
                   choices=["dados", "paginas", "termos", "escala", "planos", "lote", "postgresql",
                            "paralelo", "lado-a-lado", "memoria", "empresas", "importacao", "metas",
                            "todos"])
    p.add_argument("--build", default=os.path.join(RAIZ, "build-bench"),
                   help="pasta de build (com bin/livro-apuracao e bench/gerar_base)")
    p.add_argument("--dados", help="pasta dos bancos gerados (padrão: BUILD/dados)")
    p.add_argument("--saida", help="pasta dos resultados (padrão: BUILD/resultados)")
    p.add_argument("--layouts", help="pasta dos layouts (padrão: layouts/ do projeto)")
    p.add_argument("--plugin", help="biblioteca do plug-in (padrão: a do build)")
    p.add_argument("--repeticoes", type=int, default=None,
                   help="repetições de cada medida; vale a de menor tempo (padrão 5 em dados, 1 "
                        "nas outras)")
    a = p.parse_args()
    corridas = ["planos", "dados", "paginas", "termos", "escala", "lote", "postgresql",
                "paralelo", "memoria"] if a.corrida == "todos" \
        else [a.corrida]
    print(maquina(), flush=True)
    for c in corridas:
        a2 = argparse.Namespace(**vars(a))
        if a2.repeticoes is None:
            a2.repeticoes = 5 if c in ("dados", "postgresql") else 1
        amb = Ambiente(a2)
        {"dados": corrida_dados, "paginas": corrida_paginas, "termos": corrida_termos,
         "escala": corrida_escala, "planos": corrida_planos, "lote": corrida_lote,
         "postgresql": corrida_postgresql, "paralelo": corrida_paralelo,
         "lado-a-lado": corrida_lado_a_lado, "memoria": corrida_memoria,
         "empresas": corrida_empresas, "importacao": corrida_importacao,
         "metas": corrida_metas}[c](amb)


if __name__ == "__main__":
    main()
