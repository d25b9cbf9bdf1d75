// What both implementations of the platform seam share.
#include "host/platform.h"

std::filesystem::path CaminhoNativo(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string CaminhoUtf8(const std::filesystem::path& caminho) {
  const std::u8string s = caminho.u8string();
  return std::string(s.begin(), s.end());
}
