// The EFD reader: field values, text encodings, line ends, the signature after 9999 and the
// layout table of field counts.
#include <gtest/gtest.h>

#include <thread>

#include "efd/leitor.h"
#include "efd_apoio.h"
#include "host/format.h"

using namespace efd_test;

// Values come back in cents as integers. A third decimal rounds half up: "1,005" gives 101 and
// "1,004" gives 100. The comma needs digits on both sides, and a thousands dot, a space or sixteen
// integer digits is refused.
TEST(ValoresEFD, NumerosComVirgulaDecimal) {
  struct Caso {
    const char* Texto;
    bool Valido;
    int64_t Centavos;
  } kCasos[] = {
      {"45078,61", true, 4507861},
      {"0", true, 0},
      {"0,00", true, 0},
      {"7", true, 700},
      {"7,5", true, 750},
      {"1,005", true, 101},
      {"1,004", true, 100},
      {"-3,10", true, -310},
      {"96705,84", true, 9670584},
      {"", false, 0},
      {"1.234,56", false, 0},
      {"12,", false, 0},
      {",5", false, 0},
      {"1,2,3", false, 0},
      {"12a", false, 0},
      {" 1", false, 0},
      {"1234567890123456", false, 0},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Texto);
    // Starting from a value no case expects makes a call that returns true without writing v fail,
    // even for "0".
    int64_t v = -999;
    EXPECT_EQ(TryValorEFD(c.Texto, v), c.Valido);
    if (c.Valido) {
      EXPECT_EQ(v, c.Centavos);
    }
  }
  // The double variant takes the same decimal comma and refuses the dot.
  double d = 0;
  EXPECT_TRUE(TryDecimalEFD("17,50", d));
  EXPECT_DOUBLE_EQ(d, 17.5);
  EXPECT_FALSE(TryDecimalEFD("17.50", d));
}

// Eight digits are not enough, as the day must exist in the calendar: 29022024 passes because 2024
// is a leap year, and 29022023 is refused.
TEST(ValoresEFD, DatasDdMmAaaa) {
  struct Caso {
    const char* Texto;
    bool Valido;
    int Ano, Mes, Dia;
  } kCasos[] = {
      {"01042020", true, 2020, 4, 1},  {"29022024", true, 2024, 2, 29},
      {"31052024", true, 2024, 5, 31}, {"29022023", false, 0, 0, 0},
      {"32012020", false, 0, 0, 0},    {"01132020", false, 0, 0, 0},
      {"2020-04-01", false, 0, 0, 0},  {"1042020", false, 0, 0, 0},
      {"0104202a", false, 0, 0, 0},    {"", false, 0, 0, 0},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Texto);
    TDateTime d;
    ASSERT_EQ(TryDataEFD(c.Texto, d), c.Valido);
    if (c.Valido) {
      EXPECT_EQ(d, EncodeDate(c.Ano, c.Mes, c.Dia));
    }
  }
}

TEST(ValoresEFD, TextoLatin1ConvertidoEUtf8Mantido) {
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the C
  // and A of "CAR" would join \xDA.
  EXPECT_EQ(ParaUtf8("A\xC7\xDA"
                     "CAR"),
            "AÇÚCAR");
  EXPECT_EQ(ParaUtf8("AÇÚCAR"), "AÇÚCAR");  // already UTF-8
  EXPECT_EQ(ParaUtf8("plain"), "plain");
  // The byte FF never occurs in UTF-8, so it can only be read as Latin-1.
  EXPECT_EQ(ParaUtf8("\xFF"), "ÿ");
}

// The count depends on the version as well as the record: E310 goes from 14 fields in version 10
// to 22 in version 11. A record outside the table returns false and its counts are not checked.
TEST(LayoutEFD, QuantidadeDeCamposPorVersao) {
  struct Caso {
    const char* Registro;
    int Versao;
    bool Conhecido;
    int Minimo, Maximo;
  } kCasos[] = {
      {"E310", 10, true, 14, 14}, {"E310", 11, true, 22, 22}, {"E310", 18, true, 22, 22},
      {"C170", 12, true, 37, 37}, {"C170", 14, true, 38, 38}, {"C190", 14, true, 12, 12},
      {"E110", 18, true, 15, 15}, {"9900", 14, true, 3, 3},   {"0200", 14, false, 0, 0},
      {"H010", 18, false, 0, 0},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.Registro) + " v" + std::to_string(c.Versao));
    QuantidadeCampos q;
    ASSERT_EQ(TryQuantidadeCampos(c.Registro, c.Versao, q), c.Conhecido);
    if (c.Conhecido) {
      EXPECT_EQ(q.Minimo, c.Minimo);
      EXPECT_EQ(q.Maximo, c.Maximo);
    }
  }
}

namespace {
// Returns the record names in file order. nome changes only when a 0000 record is met, and a
// refused file's exception passes on to the calling test.
std::vector<std::string> LerTudo(const std::string& caminho, std::string& nome) {
  LeitorEFD l(caminho);
  std::vector<std::string> regs;
  while (l.Proximo()) {
    regs.push_back(l.Registro());
    if (l.Registro() == "0000") nome = std::string(l.Texto(6));
  }
  return regs;
}
}  // namespace

TEST(LeitorEFD, LeAte9999EIgnoraAAssinatura) {
  std::string nome;
  auto regs = LerTudo(Fixture("rj-2025-01.txt"), nome);
  ASSERT_FALSE(regs.empty());
  EXPECT_EQ(regs.front(), "0000");
  EXPECT_EQ(regs.back(), "9999");
  EXPECT_EQ(nome, "EMPRESA DE TESTE AÇÚCAR LTDA");  // stored as ISO-8859-1
  // The signature block holds a "|C190|" line after 9999: it is never read.
  EXPECT_EQ(std::count(regs.begin(), regs.end(), "C190"), 8);
}

TEST(LeitorEFD, Utf8ComFimDeLinhaLFOuCRLF) {
  auto linhas = Linhas(Fixture("rj-2025-01.txt"));
  for (const char* fim : {"\n", "\r\n"}) {
    SCOPED_TRACE(fim[0] == '\n' ? "LF" : "CRLF");
    Temporario t(".txt");
    std::string texto;
    for (const auto& l : linhas) texto += ParaUtf8(l) + fim;
    // If the mark stuck to the first record's name, 0000 would not be recognised and nome would
    // stay empty.
    GravarBytes(t.Caminho(), "\xEF\xBB\xBF" + texto);  // with a byte-order mark
    std::string nome;
    auto regs = LerTudo(t.Caminho(), nome);
    EXPECT_EQ(nome, "EMPRESA DE TESTE AÇÚCAR LTDA");
    EXPECT_EQ(regs.size(), linhas.size());
  }
}

TEST(LeitorEFD, CamposDoRegistroEValoresTipados) {
  LeitorEFD l(Fixture("rj-2025-01.txt"));
  // Proximo must come first, since it loads the record that Registro then names. The loop also
  // ends at the end of the file, hence the check after it.
  while (l.Proximo() && l.Registro() != "E110") {
  }
  ASSERT_EQ(l.Registro(), "E110");
  EXPECT_EQ(l.QuantidadeDeCampos(), 15);
  EXPECT_EQ(l.Versao(), 19);
  EXPECT_EQ(l.Valor(2, "VL_TOT_DEBITOS"), 77000);
  // A field number past the record's last field reads as empty and does not throw.
  EXPECT_EQ(l.Texto(99), "");
  try {
    l.Data(2, "VL_TOT_DEBITOS");
    FAIL() << "a value is not a date";
  } catch (const EArquivoEFD& e) {
    // The reader still stands on the offending record after the throw, so both line numbers agree.
    EXPECT_EQ(e.Linha(), l.Linha());
    EXPECT_EQ(e.Registro(), "E110");
    EXPECT_EQ(e.Campo(), 2);
    EXPECT_NE(std::string(e.what()).find("campo 02 VL_TOT_DEBITOS: data inválida: '770,00'"),
              std::string::npos)
        << e.what();
  }
}

namespace {

// Everything a reader shows of a file, record by record, and how it ends.
std::string Percurso(LeitorEFD& l) {
  std::string r;
  try {
    while (l.Proximo())
      r += std::to_string(l.Linha()) + " " + l.Registro() + " v" + std::to_string(l.Versao()) +
           " b" + std::to_string(l.BytesLidos()) + " n" + std::to_string(l.QuantidadeDeCampos()) +
           " " + std::string(l.Texto(2)) + "|" + std::string(l.Texto(l.QuantidadeDeCampos())) +
           "\n";
    // Counts and warnings are added only when the reading reaches its end. A refusal instead
    // appends its message to the records already listed, so comparing two results also compares
    // where they stopped.
    for (const auto& [reg, n] : l.Contagem()) r += reg + "=" + std::to_string(n) + " ";
    for (const auto& a : l.Avisos()) r += "\naviso: " + a;
  } catch (const EArquivoEFD& e) {
    r += std::string("recusado: ") + e.what();
  }
  return r;
}

// Reads the file through a second thread and describes it in the same format as a direct reading,
// so that the two strings can be compared.
std::string PercursoAntecipado(const std::string& caminho, size_t limite) {
  LeituraAntecipada a(caminho, limite);
  std::thread t([&] { a.Ler(); });
  std::string r;
  try {
    LeitorEFD l(caminho, &a);
    r = std::to_string(l.Tamanho()) + "\n" + Percurso(l);
  } catch (const EArquivoEFD& e) {
    r = std::string("não aberto: ") + e.what();
  }
  // The thread uses a by reference and must end before a is destroyed. The join sits after the
  // catch so that a failed opening reaches it too.
  t.join();
  return r;
}

}  // namespace

TEST(LeituraAntecipada, RepeteOArquivoComoLidoAquiAteARecusa) {
  // The queue bound at one byte makes the reading wait for every block it hands over.
  Temporario cortado(".txt"), danificado(".txt");
  const std::string real = ArquivoReal("sc-2020-04-veiculos.txt");
  const std::string bytes = LerBytes(real);
  GravarBytes(cortado.Caminho(), bytes.substr(0, bytes.size() * 3 / 4));
  std::string d = bytes;
  // The replacement has the same six characters, so the file size and later byte positions stay
  // the same. Only the first 9900 record is damaged.
  d.replace(d.find("|9900|"), 6, "|99x0|");
  GravarBytes(danificado.Caminho(), d);
  struct Caso {
    const char* Nome;
    std::string Caminho;
  } kCasos[] = {
      {"inteiro", real},
      {"cortado no meio", cortado.Caminho()},
      {"recusado no bloco 9", danificado.Caminho()},
      {"inexistente", cortado.Caminho() + ".nao"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.Nome);
    std::string aqui;
    // The constructor itself throws when the file can't be opened, outside the handler in
    // Percurso. The different prefix keeps that apart from a refusal during reading.
    try {
      LeitorEFD l(c.Caminho);
      aqui = std::to_string(l.Tamanho()) + "\n" + Percurso(l);
    } catch (const EArquivoEFD& e) {
      aqui = std::string("não aberto: ") + e.what();
    }
    EXPECT_EQ(PercursoAntecipado(c.Caminho, 1), aqui);
    // With 64 MiB (67,108,864 bytes) the bound leaves the thread far more room to run ahead, and
    // the result must not change.
    EXPECT_EQ(PercursoAntecipado(c.Caminho, 64u << 20), aqui);
  }
}

TEST(LeituraAntecipada, AbandonadaNoMeioNaoPrendeALeitura) {
  // The import refuses the file at its fifth record: the thread reading ahead stops.
  LeituraAntecipada a(ArquivoReal("al-2024-05-perfil-a.txt"), 1);
  std::thread t([&] { a.Ler(); });
  {
    // The inner block destroys the reader before the join. If the thread were still waiting for
    // room in the queue then, the join would never return.
    LeitorEFD l(ArquivoReal("al-2024-05-perfil-a.txt"), &a);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(l.Proximo());
  }
  t.join();

  // And a whole set, abandoned with the import after its first file, joins its threads.
  std::vector<std::string> arquivos(6, ArquivoReal("al-2024-05-perfil-a.txt"));
  LeiturasAntecipadas todas(arquivos, 3);
  // The reader gets the path and the reading of the same index. Being declared last, it is
  // destroyed before the set it reads from.
  LeitorEFD primeiro(arquivos[0], &todas[0]);
  EXPECT_TRUE(primeiro.Proximo());
  EXPECT_EQ(primeiro.Registro(), "0000");
}
