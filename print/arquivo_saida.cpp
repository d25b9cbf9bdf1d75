#include "print/arquivo_saida.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "base/erros.h"
#include "fiscal/banco.h"

namespace {

constexpr const char* kPrefixoTemporario = ".klivro-saida-";
constexpr const char* kPrefixoAnterior = ".klivro-anterior-";
// A temporary untouched this long, and not held by a live run, is a killed run's leftover.
constexpr time_t kIdadeAbandonado = 10 * 60;

std::string Pasta(const std::string& caminho) {
  auto p = caminho.find_last_of('/');
  if (p == std::string::npos) return ".";
  return p == 0 ? std::string("/") : caminho.substr(0, p);
}
std::string NomeBase(const std::string& caminho) {
  auto p = caminho.find_last_of('/');
  return p == std::string::npos ? caminho : caminho.substr(p + 1);
}

// A fresh file named `prefixo`XXXXXX in `pasta`; the descriptor, or -1 with errno.
int CriarUnico(const std::string& pasta, const char* prefixo, std::string& nome) {
  std::string modelo = pasta + "/" + prefixo + "XXXXXX";
  std::vector<char> buf(modelo.begin(), modelo.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd >= 0) nome = buf.data();
  return fd;
}

// Renames and removals reach the disk with the folder's own sync.
void SincronizarPasta(const std::string& pasta) {
  int fd = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The file a link names, following a dangling link too (the link is written through).
std::string SeguirLinks(const std::string& caminho) {
  std::string atual = caminho;
  for (int i = 0; i < 40; ++i) {
    struct stat st {};
    if (::lstat(atual.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return atual;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(atual.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return atual;
    std::string alvo(buf, static_cast<size_t>(n));
    atual = alvo[0] == '/' ? alvo : Pasta(atual) + "/" + alvo;
  }
  return atual;
}

// The tool's own leftovers in `pasta`: by name, age, and no live run holding them. An earlier
// file kept aside is left for the journal that names it; only an empty placeholder of a run
// killed before it wrote its journal goes.
void RemoverAbandonados(const std::string& pasta) {
  DIR* d = ::opendir(pasta.c_str());
  if (d == nullptr) return;
  const time_t agora = std::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string nome = e->d_name;
    auto eh = [&nome](const char* prefixo) {
      const size_t n = std::strlen(prefixo);
      return nome.size() == n + 6 && nome.compare(0, n, prefixo) == 0;
    };
    const bool temporario = eh(kPrefixoTemporario), anterior = eh(kPrefixoAnterior);
    if (!temporario && !anterior) continue;
    std::string caminho = pasta + "/" + nome;
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        agora - st.st_mtime < kIdadeAbandonado || st.st_uid != ::geteuid() ||
        (anterior && (st.st_size != 0 || st.st_nlink != 1)))
      continue;
    int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(caminho.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

// The mode a new file of this process gets, as any program creating it would give.
mode_t ModoDeArquivoNovo() {
  mode_t m = ::umask(0);
  ::umask(m);
  return 0666 & ~m;
}

std::string Escapar(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '%')
      out += "%25";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}
std::string Desescapar(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else if (s.compare(i, 3, "%0A") == 0) {
      out += '\n';
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool Existe(const std::string& c) {
  struct stat st {};
  return ::lstat(c.c_str(), &st) == 0;
}

// One output in the journal: its temporary (by inode, to tell whether it was renamed), its name,
// and where the earlier file of that name was put aside (empty: there was none).
struct ItemDiario {
  std::string Temporario, Destino, Anterior;
  dev_t Dev = 0;
  ino_t Ino = 0;
  bool Renomeado = false;  // this run renamed it (for the undo)
  bool Movido = false;     // the earlier file was renamed aside (no hard link)
};

// Whether `destino` is now the file that was the temporary.
bool EhONovo(const ItemDiario& it) {
  struct stat st {};
  return ::stat(it.Destino.c_str(), &st) == 0 && st.st_dev == it.Dev && st.st_ino == it.Ino;
}

// Puts the earlier files back (or removes a new file that had no predecessor).
void Desfazer(std::vector<ItemDiario>& itens) {
  std::set<std::string> pastas;
  for (auto it = itens.rbegin(); it != itens.rend(); ++it) {
    pastas.insert(Pasta(it->Destino));
    if (EhONovo(*it)) {
      if (!it->Anterior.empty() && Existe(it->Anterior))
        ::rename(it->Anterior.c_str(), it->Destino.c_str());
      else
        ::unlink(it->Destino.c_str());
    } else if (!it->Anterior.empty() && Existe(it->Anterior)) {
      if (Existe(it->Destino))
        ::unlink(it->Anterior.c_str());
      else
        ::rename(it->Anterior.c_str(), it->Destino.c_str());
    }
    ::unlink(it->Temporario.c_str());
  }
  for (const auto& p : pastas) SincronizarPasta(p);
}

// The renames were synced before the commit: only a folder an earlier file leaves is synced.
void DescartarAnteriores(const std::vector<ItemDiario>& itens) {
  std::set<std::string> pastas;
  for (const auto& it : itens) {
    if (it.Anterior.empty()) continue;
    ::unlink(it.Anterior.c_str());
    pastas.insert(Pasta(it.Destino));
  }
  for (const auto& p : pastas) SincronizarPasta(p);
}

std::string TextoDiario(const std::vector<ChaveRegistro>& chaves,
                        const std::vector<ItemDiario>& itens,
                        const std::vector<std::string>& marcas = {}) {
  std::ostringstream o;
  o << "klivro-conclusao 1\n";
  for (const auto& m : marcas) o << "marca " << m << '\n';
  for (const auto& c : chaves)
    o << "chave " << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << ' ' << c[4] << '\n';
  for (const auto& it : itens)
    o << "saida " << static_cast<unsigned long long>(it.Dev) << ' '
      << static_cast<unsigned long long>(it.Ino) << '\n'
      << Escapar(it.Temporario) << '\n'
      << Escapar(it.Destino) << '\n'
      << Escapar(it.Anterior) << '\n';
  o << "fim\n";
  return o.str();
}

bool LerDiario(const std::string& texto, std::vector<ChaveRegistro>& chaves,
               std::vector<ItemDiario>& itens, std::vector<std::string>& marcas) {
  std::istringstream in(texto);
  std::string linha;
  if (!std::getline(in, linha) || linha != "klivro-conclusao 1") return false;
  while (std::getline(in, linha)) {
    if (linha == "fim") return true;
    std::istringstream l(linha);
    std::string tipo;
    l >> tipo;
    if (tipo == "marca") {
      std::string m;
      l >> m;
      if (!l) return false;
      marcas.push_back(m);
    } else if (tipo == "chave") {
      ChaveRegistro c{};
      for (auto& v : c) l >> v;
      if (!l) return false;
      chaves.push_back(c);
    } else if (tipo == "saida") {
      ItemDiario it;
      unsigned long long dev = 0, ino = 0;
      l >> dev >> ino;
      it.Dev = static_cast<dev_t>(dev);
      it.Ino = static_cast<ino_t>(ino);
      std::string t, d, a;
      if (!l || !std::getline(in, t) || !std::getline(in, d) || !std::getline(in, a)) return false;
      it.Temporario = Desescapar(t);
      it.Destino = Desescapar(d);
      it.Anterior = Desescapar(a);
      itens.push_back(std::move(it));
    } else {
      return false;
    }
  }
  return false;  // cut before its end: written by a run killed before it renamed anything
}

// The journal, held locked: one conclusion at a time per database.
class Diario {
 public:
  explicit Diario(const std::string& caminho) : FCaminho(caminho) {
    for (;;) {
      FFd = ::open(caminho.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (FFd < 0)
        throw ErroApp("não é possível gravar o diário da impressão " + caminho + ": " +
                      MotivoErro(errno, Pasta(caminho)));
      ::flock(FFd, LOCK_EX);
      // The holder before us may have removed it: lock the file that stands under the name.
      struct stat a {
      }, b{};
      if (::fstat(FFd, &a) == 0 && ::stat(caminho.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
          a.st_dev == b.st_dev)
        break;
      ::close(FFd);
    }
  }
  ~Diario() {
    if (FFd >= 0) ::close(FFd);
  }
  Diario(const Diario&) = delete;
  Diario& operator=(const Diario&) = delete;

  std::string Ler() {
    std::string s;
    char buf[4096];
    ssize_t n;
    off_t pos = 0;
    while ((n = ::pread(FFd, buf, sizeof buf, pos)) > 0) {
      s.append(buf, static_cast<size_t>(n));
      pos += n;
    }
    return s;
  }
  void Gravar(const std::string& texto) {
    bool ok = ::ftruncate(FFd, 0) == 0;
    size_t feito = 0;
    while (ok && feito < texto.size()) {
      ssize_t n =
          ::pwrite(FFd, texto.data() + feito, texto.size() - feito, static_cast<off_t>(feito));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      if (n > 0) feito += static_cast<size_t>(n);
    }
    if (!ok || ::fsync(FFd) != 0) {
      int e = errno;
      Remover();
      throw ErroApp("não é possível gravar o diário da impressão " + FCaminho + ": " +
                    MotivoErro(e, Pasta(FCaminho)));
    }
    SincronizarPasta(Pasta(FCaminho));
  }
  // Done: nothing left to finish.
  void Remover() {
    ::unlink(FCaminho.c_str());
    SincronizarPasta(Pasta(FCaminho));
  }
  // The name goes now, and the lock with the descriptor; the caller syncs the folder after.
  void Soltar() {
    ::unlink(FCaminho.c_str());
    ::close(FFd);
    FFd = -1;
  }

 private:
  std::string FCaminho;
  int FFd = -1;
};

std::string Recuperar(Diario& d, const std::function<bool(const std::vector<ChaveRegistro>&)>& reg,
                      const std::function<int(const std::string&)>& situacao = {}) {
  std::string texto = d.Ler();
  if (texto.empty()) {
    d.Remover();
    return {};
  }
  std::vector<ChaveRegistro> chaves;
  std::vector<ItemDiario> itens;
  std::vector<std::string> marcas;
  std::string nomes;
  bool completo = LerDiario(texto, chaves, itens, marcas);
  for (const auto& it : itens) nomes += (nomes.empty() ? "" : ", ") + it.Destino;
  // The server's word on the transactions, when they were named before their COMMIT: the rows'
  // keys alone could be another print's that recorded the same sheets since.
  bool registrado = false;
  if (completo && !marcas.empty() && situacao) {
    registrado = true;
    for (const auto& m : marcas) {
      const int s = situacao(m);
      if (s < 0)
        throw ErroApp(
            "o servidor do banco de dados ainda não sabe dizer se a impressão "
            "interrompida de " +
            nomes + " foi registrada; tente de novo em instantes");
      registrado = registrado && s == 1;
    }
  } else {
    registrado = completo && !chaves.empty() && reg(chaves);
  }
  std::string r;
  if (registrado) {
    DescartarAnteriores(itens);
    r = "uma impressão interrompida de " + nomes + " já estava registrada no controle de livros; " +
        (itens.size() > 1 ? "os arquivos novos foram mantidos" : "o arquivo novo foi mantido");
  } else {
    Desfazer(itens);
    if (completo)
      r = "uma impressão interrompida de " + nomes +
          " não chegou a ser registrada no controle de livros; " +
          (itens.size() > 1 ? "os arquivos anteriores foram mantidos"
                            : "o arquivo anterior foi mantido");
  }
  d.Remover();
  return r;
}

}  // namespace

std::string MotivoErro(int err, const std::string& pasta) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return "a pasta " + pasta + " não existe";
    case EACCES:
    case EPERM:
      return "sem permissão de gravação na pasta " + pasta;
    case EROFS:
      return "somente leitura (" + pasta + ")";
    case ENOSPC:
    case EDQUOT:
      return "disco cheio";
    case ENAMETOOLONG:
      return "o nome do arquivo é longo demais";
    case EIO:
      return "erro de entrada e saída no disco";
    case EBUSY:
    case ETXTBSY:
      return "o arquivo está em uso por outro programa; feche-o e tente de novo";
    case EISDIR:
      return "é uma pasta";
    case EXDEV:
      return "o arquivo e a pasta temporária estão em discos diferentes";
    case EFBIG:
      return "o arquivo passa do tamanho que o disco admite";
    case EMFILE:
    case ENFILE:
      return "arquivos abertos demais";
    case ENOMEM:
      return "memória insuficiente";
    case ELOOP:
      return "há um ciclo de atalhos (links) no caminho";
    default:
      return "erro do sistema número " + std::to_string(err);
  }
}

std::string DestinoReal(const std::string& caminho) {
  std::string destino = SeguirLinks(caminho);
  char real[PATH_MAX];
  if (::realpath(Pasta(destino).c_str(), real) == nullptr) return destino;
  const std::string pasta = real;
  return (pasta == "/" ? "" : pasta) + "/" + NomeBase(destino);
}

ArquivoSaida::ArquivoSaida(const std::string& destino) : FNome(destino) {
  if (destino.empty()) throw ErroApp("o caminho de saída está vazio");
  // Through every link as the system follows it: /dev/stdout into a pipe is not a file the
  // output can be renamed to.
  struct stat alvo {};
  if (::stat(destino.c_str(), &alvo) == 0 && !S_ISREG(alvo.st_mode) && !S_ISDIR(alvo.st_mode))
    throw ErroApp("não é possível gravar em " + destino +
                  ": não é um arquivo comum (um terminal, um pipe ou um dispositivo); o texto do "
                  "livro vai para a saída padrão quando --saida não é dado");
  FDestino = SeguirLinks(destino);
  // The tool's own temporaries are removed as leftovers and renamed over: never an output.
  for (const char* prefixo : {kPrefixoTemporario, kPrefixoAnterior})
    if (NomeBase(FDestino).rfind(prefixo, 0) == 0)
      throw ErroUso("não é possível gravar em " + destino + ": nomes que começam com " + prefixo +
                    " são dos arquivos temporários do programa; escolha outro nome");
  struct stat st {};
  if (::stat(FDestino.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw ErroApp("não é possível gravar em " + destino + ": é uma pasta");
    // A device or a pipe would be replaced by the rename, not written.
    if (!S_ISREG(st.st_mode))
      throw ErroApp("não é possível gravar em " + destino + ": não é um arquivo comum");
  }
  if (NomeBase(FDestino).size() > NAME_MAX)
    throw ErroApp("não é possível gravar em " + destino + ": o nome do arquivo é longo demais");
  // The folder by its real path, so that two names of one file compare equal.
  std::string pasta = Pasta(FDestino);
  char real[PATH_MAX];
  if (::realpath(pasta.c_str(), real) != nullptr) {
    pasta = real;
    FDestino = (pasta == "/" ? "" : pasta) + "/" + NomeBase(FDestino);
  }
  RemoverAbandonados(pasta);
  FFd = CriarUnico(pasta, kPrefixoTemporario, FTemporario);
  if (FFd < 0)
    throw ErroApp("não é possível gravar em " + destino + ": " + MotivoErro(errno, pasta));
  ::flock(FFd, LOCK_EX);
}

ArquivoSaida::~ArquivoSaida() {
  if (!FRenomeado && !FTemporario.empty()) ::unlink(FTemporario.c_str());
  if (FFd >= 0) ::close(FFd);
}

void ArquivoSaida::Sincronizar() {
  if (::fsync(FFd) != 0)
    throw ErroApp("não é possível gravar em " + FNome + ": " + MotivoErro(errno, Pasta(FDestino)));
}

// The steps of ConcluirSaidas, with access to the outputs.
class ConclusaoSaidas {
 public:
  static void Executar(const ConclusaoPedida& p) {
    std::vector<ItemDiario> itens = Itens(p);
    const bool registra = static_cast<bool>(p.Gravar);
    std::unique_ptr<Diario> diario = registra ? AbrirDiario(p) : nullptr;
    // An earlier file is kept aside (a hard link, so the name never goes missing) whenever it
    // may have to come back: with a commit to follow, or with other outputs that may fail.
    const bool guardar = registra || itens.size() > 1;
    try {
      if (guardar) ReservarAnteriores(itens);
      if (registra) diario->Gravar(TextoDiario(p.Chaves, itens));
      Renomear(itens);
      if (registra) Registrar(p, itens, *diario);
    } catch (const EDesfechoDesconhecido& e) {
      // Whether the rows stand is for the server to say: the new files keep their names, the
      // earlier ones stay aside, and the journal stays for the next command on this database.
      for (ArquivoSaida* s : p.Saidas) s->FRenomeado = true;
      std::string nomes;
      for (const auto& it : itens) nomes += (nomes.empty() ? "" : ", ") + it.Destino;
      throw ErroApp(
          std::string(e.what()) + " Até lá, " + nomes +
          (itens.size() > 1 ? " ficam com os arquivos novos" : " fica com o arquivo novo") +
          " e o anterior é guardado.");
    } catch (...) {
      Desfazer(itens);
      if (diario) diario->Remover();
      throw;
    }
    for (ArquivoSaida* s : p.Saidas) s->FRenomeado = true;
    DescartarAnteriores(itens);
    if (diario) {
      // Committed: the next conclusion may begin once the journal's name is gone; that the
      // removal reaches the disk is not its business (a journal back after a power loss names
      // committed rows, which keep the new files).
      diario->Soltar();
      SincronizarPasta(Pasta(p.Diario));
    }
  }

 private:
  // The journal's items, one per output. Two outputs under one name (the CSV named as one of
  // the books) would have one replace the other: refused before anything is renamed or recorded.
  static std::vector<ItemDiario> Itens(const ConclusaoPedida& p) {
    std::vector<ItemDiario> itens;
    for (ArquivoSaida* s : p.Saidas) {
      for (const ItemDiario& outro : itens)
        if (outro.Destino == s->FDestino)
          throw ErroApp("dois arquivos da impressão teriam o mesmo nome, " + s->FNome +
                        "; nada foi gravado");
      ItemDiario it;
      it.Temporario = s->FTemporario;
      it.Destino = s->FDestino;
      struct stat st {};
      if (::fstat(s->FFd, &st) != 0)
        throw ErroApp("não é possível gravar em " + s->FNome + ": " +
                      MotivoErro(errno, Pasta(s->FDestino)));
      it.Dev = st.st_dev;
      it.Ino = st.st_ino;
      // Whatever wrote the temporary file, the output gets the mode of an ordinary new file.
      ::fchmod(s->FFd, ModoDeArquivoNovo());
      itens.push_back(std::move(it));
    }
    return itens;
  }

  // The database's journal; a run killed since this one started left its conclusion to finish
  // first.
  static std::unique_ptr<Diario> AbrirDiario(const ConclusaoPedida& p) {
    auto diario = std::make_unique<Diario>(p.Diario);
    if (!diario->Ler().empty() && p.Registrado) {
      std::string r = Recuperar(*diario, p.Registrado, p.Situacao);
      if (!r.empty()) std::fprintf(stderr, "Aviso: %s\n", r.c_str());
      diario = std::make_unique<Diario>(p.Diario);
    }
    return diario;
  }

  // A unique name beside each earlier file, reserved before the journal names it.
  static void ReservarAnteriores(std::vector<ItemDiario>& itens) {
    for (auto& it : itens) {
      if (!Existe(it.Destino)) continue;
      int fd = CriarUnico(Pasta(it.Destino), kPrefixoAnterior, it.Anterior);
      if (fd < 0) Falhar(it, errno);
      ::close(fd);
    }
  }

  // Each earlier file aside, each output under its name, and the folders on disk.
  static void Renomear(std::vector<ItemDiario>& itens) {
    for (auto& it : itens) {
      if (!it.Anterior.empty()) {
        ::unlink(it.Anterior.c_str());
        if (::link(it.Destino.c_str(), it.Anterior.c_str()) != 0) {
          // No hard links here (a removable disk): the earlier file is moved aside instead.
          if (::rename(it.Destino.c_str(), it.Anterior.c_str()) != 0) Falhar(it, errno);
          it.Movido = true;
        }
      }
      if (::rename(it.Temporario.c_str(), it.Destino.c_str()) != 0) Falhar(it, errno);
      it.Renomeado = true;
    }
    std::set<std::string> pastas;
    for (const auto& it : itens) pastas.insert(Pasta(it.Destino));
    for (const auto& pasta : pastas) SincronizarPasta(pasta);
  }

  // The commit; each transaction's token joins the journal before its COMMIT.
  static void Registrar(const ConclusaoPedida& p, const std::vector<ItemDiario>& itens,
                        Diario& diario) {
    std::vector<std::string> marcas;
    if (p.BancoDoRegistro)
      p.BancoDoRegistro->AntesDeConfirmar = [&](const std::string& marca) {
        marcas.push_back(marca);
        diario.Gravar(TextoDiario(p.Chaves, itens, marcas));
      };
    try {
      p.Gravar();
    } catch (...) {
      if (p.BancoDoRegistro) p.BancoDoRegistro->AntesDeConfirmar = nullptr;
      throw;
    }
    if (p.BancoDoRegistro) p.BancoDoRegistro->AntesDeConfirmar = nullptr;
  }

  [[noreturn]] static void Falhar(const ItemDiario& it, int err) {
    throw ErroApp("não é possível gravar em " + it.Destino + ": " +
                  MotivoErro(err, Pasta(it.Destino)));
  }
};

void ConcluirSaidas(const ConclusaoPedida& pedido) {
  ConclusaoSaidas::Executar(pedido);
}

namespace {

// This user's state folder for the tool (created on demand): where the journals of databases on a
// server and the pointers to the journals of database files live.
std::string PastaDeEstado() {
  const char* estado = std::getenv("XDG_STATE_HOME");
  const char* casa = std::getenv("HOME");
  std::string pasta = estado && *estado
                          ? std::string(estado)
                          : std::string(casa && *casa ? casa : "/tmp") + "/.local/state";
  pasta += "/livro-apuracao";
  for (size_t p = 0; p != std::string::npos;) {
    p = pasta.find('/', p + 1);
    ::mkdir(pasta.substr(0, p).c_str(), 0700);
  }
  return pasta;
}

std::string LerPequeno(const std::string& caminho) {
  std::string s;
  const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[PATH_MAX + 1];
  ssize_t n;
  while (s.size() <= PATH_MAX && (n = ::read(fd, buf, sizeof buf)) > 0)
    s.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return s;
}

// The journal a database file's journal path names, when that journal belongs to the file of
// identity `id` (a pointer left for another name of a file whose name has since gone elsewhere
// is not).
bool DiarioDoMesmoArquivo(const std::string& diario, const struct stat& id) {
  const std::string sufixo = "-conclusao";
  if (diario.size() <= sufixo.size() ||
      diario.compare(diario.size() - sufixo.size(), sufixo.size(), sufixo) != 0)
    return false;
  struct stat outro {};
  return ::stat(diario.substr(0, diario.size() - sufixo.size()).c_str(), &outro) == 0 &&
         outro.st_dev == id.st_dev && outro.st_ino == id.st_ino;
}

// A database file's journal stands beside the file as the first name that asked for it gave it;
// another name of the same file (a hard link in another folder) finds that journal through a
// pointer in the state folder keyed by the file's device and inode, and so shares its lock.
std::string DiarioDoArquivo(const std::string& db) {
  char real[PATH_MAX];
  const std::string proprio =
      std::string(::realpath(db.c_str(), real) != nullptr ? real : db.c_str()) + "-conclusao";
  struct stat id {};
  if (::stat(db.c_str(), &id) != 0) return proprio;
  char nome[64];
  std::snprintf(nome, sizeof nome, "/arquivo-%llx-%llx", static_cast<unsigned long long>(id.st_dev),
                static_cast<unsigned long long>(id.st_ino));
  const std::string ponteiro = PastaDeEstado() + nome;
  for (int tentativa = 0; tentativa < 2; ++tentativa) {
    const std::string outro = LerPequeno(ponteiro);
    if (outro == proprio) return proprio;
    if (!outro.empty() && DiarioDoMesmoArquivo(outro, id)) {
      struct stat st {};
      // A journal left under this name by an earlier version is finished under this name.
      return ::stat(proprio.c_str(), &st) == 0 ? proprio : outro;
    }
    // None yet, or one for a file that is gone: this name's journal, written whole or not at all.
    std::string temporario = ponteiro + ".XXXXXX";
    const int fd = ::mkstemp(temporario.data());
    if (fd < 0) return proprio;
    const bool escrito =
        ::write(fd, proprio.data(), proprio.size()) == static_cast<ssize_t>(proprio.size());
    const bool fechado = ::close(fd) == 0;
    if (escrito && fechado &&
        (outro.empty() ? ::link(temporario.c_str(), ponteiro.c_str()) == 0
                       : ::rename(temporario.c_str(), ponteiro.c_str()) == 0)) {
      ::unlink(temporario.c_str());
      return proprio;
    }
    ::unlink(temporario.c_str());  // another name of the file registered first: read it again
  }
  return proprio;
}

}  // namespace

std::string DiarioDoBanco(const std::string& db, Banco& banco) {
  if (!EhConexaoPostgreSQL(db)) return DiarioDoArquivo(db);
  // A database on a server has no folder of its own: the journal stays in this user's state
  // folder, named after what the database is (the server's cluster, the database and its
  // schema), not after how the connection was written, and the next command from this account
  // finishes it.
  std::string sistema = "0", identidade = db;
  try {
    auto id = banco.Consultar(
        "select cast(system_identifier as text), current_database(), current_schema() from "
        "pg_control_system()");
    sistema = CelulaTexto(id.at(0).at(0));
    identidade = CelulaTexto(id[0][1]) + '\0' + CelulaTexto(id[0][2]);
  } catch (const EDatabaseError&) {
    // A server that keeps its identifier from this login: the connection as written names it.
  }
  char nome[48];
  std::snprintf(nome, sizeof nome, "-%016zx", std::hash<std::string>{}(identidade));
  return PastaDeEstado() + "/conclusao-" + sistema + nome;
}

std::string RecuperarConclusao(
    const std::string& diario,
    const std::function<bool(const std::vector<ChaveRegistro>&)>& registrado,
    const std::function<int(const std::string&)>& situacao) {
  struct stat st {};
  if (::stat(diario.c_str(), &st) != 0) return {};
  Diario d(diario);
  return Recuperar(d, registrado, situacao);
}
