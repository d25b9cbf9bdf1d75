#include "host/system.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "host/format.h"

TObject::~TObject() = default;

namespace {
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                           std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}
}  // namespace

void RaiseInvalidCast(const TObject* from, const char* to) {
  throw EInvalidCast("Conversão de tipo inválida: " + Demangle(typeid(*from).name()) + " não é " +
                     Demangle(to));
}

std::string VarToStr(const TkVariant& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(int64_t i) const { return IntToStr(i); }
    std::string operator()(double d) const {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", d);
      std::string s(buf);
      for (char& c : s)
        if (c == '.') c = FormatSettings().DecimalSeparator;
      return s;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(TDateTime d) const { return DateTimeToStr(d); }
  };
  return std::visit(Visitor{}, v);
}

int TStringList::IndexOf(std::string_view s) const {
  for (size_t i = 0; i < FLines.size(); ++i)
    if (SameText(FLines[i], s)) return static_cast<int>(i);
  return -1;
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& l : FLines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  FLines.clear();
  size_t i = 0;
  std::string cur;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      FLines.push_back(std::move(cur));
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
    ++i;
  }
  if (!cur.empty()) FLines.push_back(std::move(cur));
}
