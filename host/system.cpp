/*
 * Turns variant values into text and numbers, keeps lists of text lines, and raises the error of a
 * failed checked cast. The integer reading settles whole-number text, dates and integers itself
 * and hands the remaining values to the float reading, so a change there reaches both. Splitting
 * and joining lines are near inverses: joining ends each line with CR LF, and splitting takes that
 * last break as no extra line.
 */
#include "host/system.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "host/format.h"

TObject::~TObject() = default;

namespace {
std::string Demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter.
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
      // Fifteen significant digits hide binary noise: 0.1 + 0.2 gives 0.3.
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

// "a\r\n\r\nb" gives "a", "" and "b"; empty text gives no lines.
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

bool TryVarToFloat(const TkVariant& v, double& out) {
  // The case numbers are the positions of the alternatives in TkVariant; reordering those changes
  // every reading here.
  switch (v.index()) {
    case 0:
      out = 0.0;
      return true;
    case 1:
      out = std::get<bool>(v) ? 1.0 : 0.0;
      return true;
    case 2:
      out = static_cast<double>(std::get<int64_t>(v));
      return true;
    case 3:
      out = std::get<double>(v);
      return true;
    case 4: {
      const std::string& s = std::get<std::string>(v);
      if (TryStrToFloat(s, out)) return true;
      char* end = nullptr;
      out = std::strtod(s.c_str(), &end);
      return !s.empty() && end && *end == '\0';
    }
    default:
      out = std::get<TDateTime>(v).Value;
      return true;
  }
}

bool TryVarToInt64(const TkVariant& v, int64_t& out) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    int32_t i;
    if (TryStrToInt(*s, i)) {
      out = i;
      return true;
    }
    // Reached by text that TryStrToInt refuses, such as whole numbers beyond 32 bits.
    char* end = nullptr;
    long long ll = std::strtoll(s->c_str(), &end, 10);
    if (!s->empty() && end && *end == '\0') {
      out = ll;
      return true;
    }
  }
  if (const auto* d = std::get_if<TDateTime>(&v)) {
    // The floor drops the time of day: 45000.75 gives 45000, where rounding would give the next
    // day.
    out = static_cast<int64_t>(std::floor(d->Value));
    return true;
  }
  // Copied directly, since a double cannot hold every integer above 2^53.
  if (const auto* i = std::get_if<int64_t>(&v)) {
    out = *i;
    return true;
  }
  double d;
  if (!TryVarToFloat(v, d)) return false;
  // Text with a fraction is refused, while a float value is rounded, halves away from zero: "2.5"
  // fails, 2.5 gives 3.
  if (std::holds_alternative<std::string>(v) && d != std::floor(d)) return false;
  out = static_cast<int64_t>(std::llround(d));
  return true;
}
