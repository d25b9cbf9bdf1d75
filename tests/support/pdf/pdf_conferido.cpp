/*
 * Checks PDF files by running the qpdf and poppler command-line tools on them and reading what
 * they print. RodarFerramenta starts a tool and gathers its exit code, output and error text; its
 * callers treat a nonzero code as a failure, and for the poppler tools any error text as well.
 * ConferirPdf chains the soundness checks and stops at the first fault, and two wrappers turn its
 * answer into test results. The remaining functions extract laid-out text, word boxes or pixels,
 * raising when the tool fails, and compare two extractions. The checks and comparisons return an
 * empty string when all is well, otherwise words for the failure message.
 */
#include "tests/support/pdf/pdf_conferido.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace kteste {

namespace {

std::string Falha(const std::string& caminho, const std::string& ferramenta,
                  const std::string& palavras) {
  return caminho + ": " + ferramenta + " recusou o PDF: " + palavras;
}

// Error text comes first because it usually names the cause, then the normal output. Their sum is
// cut at 2000 bytes so a large dump doesn't bury the test's message.
std::string Palavras(const ResultadoFerramenta& r) {
  std::string s = r.Erros;
  if (!r.Saida.empty()) s += (s.empty() ? "" : "\n") + r.Saida;
  if (s.size() > 2000) s = s.substr(0, 2000) + "...";
  return "código " + std::to_string(r.Codigo) + (s.empty() ? "" : ":\n" + s);
}

std::string Aparar(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // A blank string has no first character to keep, and substr would throw on npos.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The value after "Campo:" in pdfinfo's output, or "" when absent.
std::string CampoInfo(const std::string& info, const std::string& campo) {
  // The field has to open the line, and the colon is part of the match, so a longer field name
  // doesn't pass for a shorter one. Only the first colon is removed, which keeps a title such as
  // "Livro: ICMS" whole.
  std::istringstream in(info);
  for (std::string l; std::getline(in, l);)
    if (l.rfind(campo + ":", 0) == 0) return Aparar(l.substr(campo.size() + 1));
  return "";
}

// pdffonts' table: columns are as wide as the dashes under the header.
std::vector<FontePdf> LerFontes(const std::string& tabela, std::string& erro) {
  std::istringstream in(tabela);
  std::string cabecalho, tracos;
  std::getline(in, cabecalho);
  std::getline(in, tracos);
  std::vector<std::pair<size_t, size_t>> colunas;
  // Each run of dashes up to the next space becomes a start and a width: "---- --" gives (0, 4)
  // and (5, 2).
  for (size_t i = 0; i < tracos.size();) {
    size_t a = tracos.find('-', i);
    if (a == std::string::npos) break;
    size_t b = tracos.find(' ', a);
    if (b == std::string::npos) b = tracos.size();
    colunas.emplace_back(a, b - a);
    i = b;
  }
  std::vector<FontePdf> fontes;
  // The rows below read columns 0 to 5, so fewer means the table isn't the expected one. A table
  // with a header and no rows is no error and gives an empty list.
  if (colunas.size() < 6) {
    erro = "tabela de fontes ilegível:\n" + tabela;
    return fontes;
  }
  auto coluna = [&](const std::string& l, size_t c) {
    // The name may be longer than its column: every column is taken from the right.
    const size_t deslocamento = l.size() > tracos.size() ? l.size() - tracos.size() : 0;
    // A row longer than the dash line has a name that overflowed and pushed the rest to the right.
    // With 80 dashes' width and a row of 85, the shift is 5: a column at 37 is read from 42, and a
    // name column 36 wide is read as 41.
    size_t a = c == 0 ? 0 : colunas[c].first + deslocamento;
    size_t n = c == 0 ? colunas[0].second + deslocamento : colunas[c].second;
    // A row that ends before the column gives an empty text; substr would throw there.
    return a < l.size() ? Aparar(l.substr(a, n)) : std::string();
  };
  for (std::string l; std::getline(in, l);) {
    if (Aparar(l).empty()) continue;
    FontePdf f;
    f.Nome = coluna(l, 0);
    f.Tipo = coluna(l, 1);
    // Index 2, the encoding, is skipped; 3, 4 and 5 are pdffonts' emb, sub and uni columns.
    f.Embutida = coluna(l, 3) == "yes";
    f.Subconjunto = coluna(l, 4) == "yes";
    f.Unicode = coluna(l, 5) == "yes";
    fontes.push_back(f);
  }
  return fontes;
}

}  // namespace

// Runs the text through the shell, so quoting is up to the caller. Only standard output is
// returned and the exit status is dropped: a command that can't start and one that prints nothing
// both give an empty string.
std::string SaidaDoComando(const std::string& comando) {
  std::string saida;
  FILE* p = popen(comando.c_str(), "r");
  if (p == nullptr) return saida;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) saida.append(buf.data(), n);
  pclose(p);
  return saida;
}

// Starts the program without a shell, so a path with spaces or quotes needs no escaping. Both
// outputs are read together: draining one to its end first could block for good, with the child
// stuck writing to the other, full pipe.
ResultadoFerramenta RodarFerramenta(const std::string& programa,
                                    const std::vector<std::string>& args) {
  ResultadoFerramenta r;
  int saida[2], erros[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2 makes
  // on 1 and 2 don't inherit the flag and stay open.
  if (pipe2(saida, O_CLOEXEC) != 0) return r;
  if (pipe2(erros, O_CLOEXEC) != 0) {
    close(saida[0]);
    close(saida[1]);
    return r;
  }
  // The pointers refer to the strings of programa and args, which outlive the fork, and execvp
  // needs the null at the end.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programa.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard input is empty, so a tool that tries to read it gets end of file instead of waiting
    // on the terminal.
    int nulo = open("/dev/null", O_RDONLY);
    dup2(nulo, 0);
    dup2(saida[1], 1);
    dup2(erros[1], 2);
    execvp(programa.c_str(), argv.data());
    // Reached only when execvp fails. The message goes to the error pipe and so ends up in
    // r.Erros, which tells a tool that isn't installed from one that refused the file.
    const std::string m = "não foi possível executar " + programa + ": " + std::strerror(errno);
    (void)!write(2, m.data(), m.size());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which exit would
    // run and flush a second time. 127 is the shell's code for a command not found.
    _exit(127);
  }
  // The parent must drop its own write ends, or read would never report end of file and the loop
  // below would not finish.
  close(saida[1]);
  close(erros[1]);
  if (pid < 0) {
    close(saida[0]);
    close(erros[0]);
    return r;
  }
  pollfd fds[2] = {{saida[0], POLLIN, 0}, {erros[0], POLLIN, 0}};
  std::string* destino[2] = {&r.Saida, &r.Erros};
  int abertos = 2;
  char buf[65536];
  while (abertos > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has its descriptor set to -1, which poll ignores. Any event counts, not just
      // POLLIN, because a hang-up without data has to reach the read that returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        destino[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --abertos;
      }
    }
  }
  int status = 0;
  // Repeated when a signal interrupts the wait, so that status is filled in before it is decoded.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool killed by a signal gets 128 plus its number, as in a shell: signal 9 gives 137, which
  // can't pass for success.
  r.Codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Returns "" for a sound file or the first fault found. The result is built in a local and moved
// to lido at the very end, so after a fault the caller's object is unchanged; lido may be null.
std::string ConferirPdf(const std::string& caminho, PdfLido* lido) {
  PdfLido l;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(caminho, ec)) return caminho + ": o PDF não existe";
  // qpdf: 0 when clean, 2 on errors, 3 on warnings (a repaired file is not a sound one).
  auto q = RodarFerramenta("qpdf", {"--check", caminho});
  // The exit code alone isn't enough here: qpdf's own sentence that it found no errors must be in
  // the output too.
  if (q.Codigo != 0 || q.Saida.find("No syntax or stream encoding errors") == std::string::npos)
    return Falha(caminho, "qpdf --check", Palavras(q));
  // poppler repairs what it can and says so on stderr: any word there is a fault of the file.
  auto i = RodarFerramenta("pdfinfo", {"-enc", "UTF-8", caminho});
  if (i.Codigo != 0 || !i.Erros.empty()) return Falha(caminho, "pdfinfo", Palavras(i));
  l.Paginas = std::atoi(CampoInfo(i.Saida, "Pages").c_str());
  l.Titulo = CampoInfo(i.Saida, "Title");
  // A missing or unreadable "Pages" field becomes 0 through atoi and is caught here as well.
  if (l.Paginas < 1) return Falha(caminho, "pdfinfo", "nenhuma página:\n" + i.Saida);
  auto f = RodarFerramenta("pdffonts", {caminho});
  if (f.Codigo != 0 || !f.Erros.empty()) return Falha(caminho, "pdffonts", Palavras(f));
  std::string erro;
  l.Fontes = LerFontes(f.Saida, erro);
  if (!erro.empty()) return Falha(caminho, "pdffonts", erro);
  for (const auto& fonte : l.Fontes) {
    // A subset's name carries a six-letter tag: ABCDEF+Name.
    const bool marcado = fonte.Nome.size() > 7 && fonte.Nome[6] == '+' &&
                         std::all_of(fonte.Nome.begin(), fonte.Nome.begin() + 6,
                                     [](char c) { return c >= 'A' && c <= 'Z'; });
    // All four conditions are required, and the message names the first one that fails in this
    // same order. The tag needs a name after it: "ABCDEF+" has 7 characters and is refused,
    // "ABCDEF+A" passes.
    if (!fonte.Embutida || !fonte.Subconjunto || !fonte.Unicode || !marcado)
      return Falha(caminho, "pdffonts",
                   "a fonte " + fonte.Nome + " (" + fonte.Tipo + ") não está " +
                       (!fonte.Embutida      ? "embutida"
                        : !fonte.Subconjunto ? "em subconjunto"
                        : !fonte.Unicode     ? "com mapa ToUnicode"
                                             : "com o prefixo de subconjunto no nome") +
                       ":\n" + f.Saida);
  }
  auto t = RodarFerramenta("pdftotext", {"-enc", "UTF-8", caminho, "-"});
  if (t.Codigo != 0 || !t.Erros.empty()) return Falha(caminho, "pdftotext", Palavras(t));
  l.Texto = std::move(t.Saida);
  // Nothing after this point can fail, so the caller gets a complete result.
  if (lido) *lido = std::move(l);
  return "";
}

::testing::AssertionResult PdfConferido(const std::string& caminho) {
  const std::string erro = ConferirPdf(caminho);
  if (erro.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << erro;
}

::testing::AssertionResult PdfsConferidos(const std::string& pasta) {
  std::vector<std::string> pdfs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(pasta, ec))
    if (e.path().extension() == ".pdf") pdfs.push_back(e.path().string());
  // Directory order is unspecified; sorting keeps the failure text the same from run to run.
  std::sort(pdfs.begin(), pdfs.end());
  // Faults of every file are gathered, so one run shows all the broken PDFs and not just the
  // first. Subfolders are not entered.
  std::string erros;
  for (const auto& p : pdfs)
    if (std::string e = ConferirPdf(p); !e.empty()) erros += e + "\n";
  if (erros.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << erros;
}

std::string TextoDiagramado(const std::string& caminho, int primeira, int ultima) {
  // A page limit of 0 or less leaves that end of the range open. The final "-" sends the text to
  // standard output, where RodarFerramenta collects it.
  std::vector<std::string> args = {"-layout", "-enc", "UTF-8"};
  if (primeira > 0) args.insert(args.end(), {"-f", std::to_string(primeira)});
  if (ultima > 0) args.insert(args.end(), {"-l", std::to_string(ultima)});
  args.insert(args.end(), {caminho, "-"});
  auto r = RodarFerramenta("pdftotext", args);
  if (r.Codigo != 0 || !r.Erros.empty())
    throw std::runtime_error(Falha(caminho, "pdftotext -layout", Palavras(r)));
  return r.Saida;
}

// Walks both texts line by line and reports the first difference, placed by page and line.
std::string DiferencaDeTexto(const std::string& esperado, const std::string& obtido) {
  if (esperado == obtido) return "";
  std::istringstream a(esperado), b(obtido);
  int pagina = 1, linha = 0;
  for (;;) {
    std::string la, lb;
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) break;
    ++linha;
    // A form feed opens a page: its line is the page's first.
    if (const auto novas = std::count(la.begin(), la.end(), '\f'); novas > 0) {
      pagina += static_cast<int>(novas);
      linha = 1;
    }
    // Comparing ha with hb tells an empty line from the end of the text: both leave an empty
    // string in la or lb.
    if (la != lb || ha != hb)
      return "página " + std::to_string(pagina) + ", linha " + std::to_string(linha) +
             ":\n  esperado: " + (ha ? la : "(fim do texto)") +
             "\n  obtido:   " + (hb ? lb : "(fim do texto)");
  }
  // The strings differ but every line read was equal, which leaves the last line break: getline
  // gives the same for "a\n" and "a".
  return "os textos diferem só no fim de linha final";
}

namespace {

// "&amp;" is replaced last, so an escaped entity is decoded once: "&amp;lt;" ends as "&lt;" and
// not as "<".
std::string Entidades(std::string t) {
  static const std::pair<const char*, const char*> kEntidades[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [de, para] : kEntidades)
    for (size_t i = t.find(de); i != std::string::npos; i = t.find(de, i + 1))
      t.replace(i, std::strlen(de), para);
  return t;
}

// Raises when the word's mark lacks the coordinate: a box read as 0 would pass for a place.
double Atributo(const std::string& caminho, const std::string& marca, const char* nome) {
  const size_t i = marca.find(std::string(nome) + "=\"");
  if (i == std::string::npos)
    throw std::runtime_error(
        Falha(caminho, "pdftotext -bbox", "palavra sem " + std::string(nome) + ": " + marca));
  // Skips the name, the equals sign and the opening quote; strtod stops by itself at the closing
  // quote.
  return std::strtod(marca.c_str() + i + std::strlen(nome) + 2, nullptr);
}

std::string Onde(size_t pagina, const PalavraPosicionada& p) {
  std::ostringstream o;
  o.precision(6);
  o << "página " << pagina + 1 << ": \"" << p.Texto << "\" em (" << p.X0 << ", " << p.Y0 << ")";
  return o.str();
}

}  // namespace

// Returns one list per page extracted, in order. With a first page given, index 0 is that page and
// not page 1 of the file.
std::vector<std::vector<PalavraPosicionada>> PalavrasComPosicao(const std::string& caminho,
                                                                int primeira, int ultima) {
  std::vector<std::string> args = {"-bbox", "-enc", "UTF-8"};
  if (primeira > 0) args.insert(args.end(), {"-f", std::to_string(primeira)});
  if (ultima > 0) args.insert(args.end(), {"-l", std::to_string(ultima)});
  args.insert(args.end(), {caminho, "-"});
  auto r = RodarFerramenta("pdftotext", args);
  if (r.Codigo != 0 || !r.Erros.empty())
    throw std::runtime_error(Falha(caminho, "pdftotext -bbox", Palavras(r)));
  std::vector<std::vector<PalavraPosicionada>> paginas;
  const std::string& h = r.Saida;
  for (size_t i = h.find('<'); i != std::string::npos; i = h.find('<', i + 1)) {
    // A page without words still adds an empty list, so page indexes stay aligned when two files
    // are compared.
    if (h.compare(i, 6, "<page ") == 0) {
      paginas.emplace_back();
    } else if (h.compare(i, 6, "<word ") == 0 && !paginas.empty()) {
      const size_t fimMarca = h.find('>', i), fim = h.find("</word>", i);
      if (fimMarca == std::string::npos || fim == std::string::npos) break;
      const std::string marca = h.substr(i, fimMarca - i);
      paginas.back().push_back({Entidades(h.substr(fimMarca + 1, fim - fimMarca - 1)),
                                Atributo(caminho, marca, "xMin"), Atributo(caminho, marca, "yMin"),
                                Atributo(caminho, marca, "xMax"),
                                Atributo(caminho, marca, "yMax")});
      // Continues from the closing tag, as the word's content has already been taken.
      i = fim;
    }
  }
  return paginas;
}

std::string ListaDePalavras(const std::vector<PalavraPosicionada>& pagina) {
  std::ostringstream o;
  o.precision(6);
  for (const auto& p : pagina)
    o << p.Texto << " (" << p.X0 << ", " << p.Y0 << ") a (" << p.X1 << ", " << p.Y1 << ")\n";
  return o.str();
}

std::string DiferencaDePosicoes(const std::vector<std::vector<PalavraPosicionada>>& esperado,
                                const std::vector<std::vector<PalavraPosicionada>>& obtido,
                                double tolerancia) {
  if (esperado.size() != obtido.size())
    return std::to_string(esperado.size()) + " páginas esperadas, " +
           std::to_string(obtido.size()) + " obtidas";
  // All four edges are compared separately, so a word that keeps its corner but grows in width is
  // also a difference.
  auto perto = [&](const PalavraPosicionada& a, const PalavraPosicionada& b) {
    return a.Texto == b.Texto && std::abs(a.X0 - b.X0) <= tolerancia &&
           std::abs(a.Y0 - b.Y0) <= tolerancia && std::abs(a.X1 - b.X1) <= tolerancia &&
           std::abs(a.Y1 - b.Y1) <= tolerancia;
  };
  for (size_t p = 0; p < esperado.size(); ++p) {
    // Matched by text and place, whatever order the extraction gives them.
    std::vector<bool> usada(obtido[p].size(), false);
    for (const auto& e : esperado[p]) {
      size_t achada = obtido[p].size();
      // achada equal to the size means "not found yet", which also stops the search at the first
      // match.
      for (size_t j = 0; j < obtido[p].size() && achada == obtido[p].size(); ++j)
        if (!usada[j] && perto(e, obtido[p][j])) achada = j;
      if (achada == obtido[p].size()) return "falta " + Onde(p, e);
      // An obtained word can serve one expected word only. If "Total" is expected twice at one
      // place and drawn once, the second is reported as missing.
      usada[achada] = true;
    }
    // What no expected word claimed was drawn in excess, for instance a text printed twice.
    for (size_t j = 0; j < obtido[p].size(); ++j)
      if (!usada[j]) return "sobra " + Onde(p, obtido[p][j]);
  }
  return "";
}

// Renders one page in grey. No output name is given, so pdftoppm writes the image to standard
// output; pagina counts from 1.
ImagemCinza RenderizarPagina(const std::string& caminho, int pagina, int dpi) {
  const std::string p = std::to_string(pagina);
  auto r = RodarFerramenta(
      "pdftoppm", {"-gray", "-r", std::to_string(dpi), "-f", p, "-l", p, "-singlefile", caminho});
  const std::string onde = caminho + ", página " + p;
  if (r.Codigo != 0 || !r.Erros.empty())
    throw std::runtime_error(onde + ": pdftoppm falhou: " + Palavras(r));
  // Binary PGM: "P5" width height maxval, one whitespace, then the bytes.
  ImagemCinza img;
  std::istringstream cab(r.Saida);
  std::string magico;
  int maximo = 0;
  cab >> magico >> img.Largura >> img.Altura >> maximo;
  // tellg stands right after maxval, and one more byte skips the single whitespace. For "P5\n100
  // 200\n255\n" it gives 14, so the pixels start at 15. Skipping all whitespace instead could
  // swallow pixels whose value happens to be a space or line break.
  const auto inicio = static_cast<size_t>(cab.tellg()) + 1;
  const auto n = static_cast<size_t>(img.Largura) * static_cast<size_t>(img.Altura);
  // A maximum of 255 means one byte per pixel, which the size check and the copy below depend on.
  // A truncated image is refused here, before the copy could run past the end.
  if (magico != "P5" || maximo != 255 || img.Largura <= 0 || img.Altura <= 0 ||
      r.Saida.size() < inicio + n)
    throw std::runtime_error(onde + ": pdftoppm não deu uma imagem PGM em cinza (" +
                             std::to_string(r.Saida.size()) + " bytes)");
  img.Pixels.assign(r.Saida.begin() + static_cast<std::ptrdiff_t>(inicio),
                    r.Saida.begin() + static_cast<std::ptrdiff_t>(inicio + n));
  return img;
}

std::string DiferencaDePixels(const ImagemCinza& esperada, const ImagemCinza& obtida,
                              ToleranciaPixels t) {
  // Sizes must match first, because the loop uses one index for both pixel arrays.
  if (esperada.Largura != obtida.Largura || esperada.Altura != obtida.Altura)
    return "tamanhos diferentes: " + std::to_string(esperada.Largura) + "x" +
           std::to_string(esperada.Altura) + " esperado, " + std::to_string(obtida.Largura) + "x" +
           std::to_string(obtida.Altura) + " obtido";
  size_t diferentes = 0;
  // The box starts inside out, so the first differing pixel sets all four edges through min and
  // max.
  int x0 = esperada.Largura, y0 = esperada.Altura, x1 = -1, y1 = -1;
  for (int y = 0; y < esperada.Altura; ++y) {
    for (int x = 0; x < esperada.Largura; ++x) {
      const size_t i =
          static_cast<size_t>(y) * static_cast<size_t>(esperada.Largura) + static_cast<size_t>(x);
      // A difference equal to the threshold is still tolerated: with Limiar 8, grey 100 against
      // 108 passes and 109 counts.
      if (std::abs(int(esperada.Pixels[i]) - int(obtida.Pixels[i])) <= t.Limiar) continue;
      ++diferentes;
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
  }
  const double fracao = double(diferentes) / double(esperada.Pixels.size());
  // The share is taken over the whole page and the limit itself is accepted: 50 differing pixels
  // in 1000x1000 are 0.00005, or 0.005% in the message.
  if (fracao <= t.FracaoMaxima) return "";
  std::ostringstream o;
  o.precision(3);
  o << diferentes << " pixels (" << 100.0 * fracao << "% da página, tolerância "
    << 100.0 * t.FracaoMaxima << "%) diferem em mais de " << t.Limiar << " níveis de cinza, entre ("
    << x0 << "," << y0 << ") e (" << x1 << "," << y1 << ")";
  return o.str();
}

}  // namespace kteste
