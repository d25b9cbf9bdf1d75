// Golden text dumps: a test's output compared with the file kept in the tree, or written there
// instead when KLIVRO_UPDATE_GOLDEN=1 (then review the diff before committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// `relativo` is the golden file's path from the source tree's root, e.g. "tests/e2e/golden/x.txt".
inline void ConferirGolden(const std::string& relativo, const std::string& obtido) {
  const std::filesystem::path caminho = std::filesystem::path(KLIVRO_SOURCE_DIR) / relativo;
  if (const char* u = std::getenv("KLIVRO_UPDATE_GOLDEN"); u != nullptr && std::string(u) == "1") {
    std::filesystem::create_directories(caminho.parent_path());
    std::ofstream(caminho, std::ios::binary) << obtido;
    return;
  }
  std::ifstream f(caminho, std::ios::binary);
  ASSERT_TRUE(f) << "golden ausente: " << caminho.string() << " (gere com KLIVRO_UPDATE_GOLDEN=1)";
  std::ostringstream esperado;
  esperado << f.rdbuf();
  EXPECT_EQ(obtido, esperado.str()) << "difere de " << caminho.string();
}
