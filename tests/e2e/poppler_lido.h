// Text read back from a PDF through poppler's C++ interface.
#pragma once

#include <poppler-global.h>
#include <poppler-toc.h>

#include <string>
#include <vector>

inline std::string Utf8(const poppler::ustring& u) {
  const poppler::byte_array b = u.to_utf8();
  return std::string(b.begin(), b.end());
}

// The bookmarks, one line per entry, indented by level.
inline void LerMarcadores(poppler::toc_item* item, int nivel, std::vector<std::string>& out) {
  for (poppler::toc_item* filho : item->children()) {
    out.push_back(std::string(static_cast<size_t>(nivel) * 2, ' ') + Utf8(filho->title()));
    LerMarcadores(filho, nivel + 1, out);
  }
}
