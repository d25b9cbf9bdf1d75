// Root object, errors, strings, variants and the date-time scale shared by the host and its
// plug-ins. Every type here crosses the plug-in boundary, so it lives in the host runtime.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/export.h"

// Root of every host and plug-in class: type tests (As<T>) work on it.
class KHOST_API TObject {
 public:
  virtual ~TObject();
};

// Errors carry a Portuguese message that reaches the user unchanged.
class KHOST_API Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};
class KHOST_API EConvertError : public Exception {
 public:
  using Exception::Exception;
};
class KHOST_API EInvalidCast : public Exception {
 public:
  using Exception::Exception;
};
class KHOST_API EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Checked conversion of a reference: null passes through as null, an object of another class
// raises EInvalidCast ("Conversão de tipo inválida").
[[noreturn]] KHOST_API void RaiseInvalidCast(const TObject* from, const char* to);
template <class T>
T* As(TObject* obj) {
  if (obj == nullptr) return nullptr;
  if (auto* t = dynamic_cast<T*>(obj)) return t;
  RaiseInvalidCast(obj, typeid(T).name());
}

// Days since 30/12/1899 (day 0, "the zero date"); the fraction is the time of day.
struct TDateTime {
  double Value = 0.0;
  constexpr TDateTime() = default;
  constexpr explicit TDateTime(double v) : Value(v) {}
  friend constexpr auto operator<=>(const TDateTime&, const TDateTime&) = default;
  friend constexpr TDateTime operator+(TDateTime d, int days) { return TDateTime(d.Value + days); }
  friend constexpr TDateTime operator-(TDateTime d, int days) { return TDateTime(d.Value - days); }
};

// Field and value types of the dataset runtime and of the SQL/filter literal functions.
enum class TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftLargeint,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftDate,
  ftDateTime,
};

// A value of a dataset cell, a query parameter or a key: null, boolean, integer, float, text, date.
using TkVariant = std::variant<std::monostate, bool, int64_t, double, std::string, TDateTime>;
inline bool VarIsNull(const TkVariant& v) {
  return std::holds_alternative<std::monostate>(v);
}
// Text form of a value: integers plain, floats in the locale's general form, dates short.
KHOST_API std::string VarToStr(const TkVariant& v);
// Numeric readings of a value: null is 0, booleans 0 or 1, dates their day number, text a decimal
// number in the locale's or the point form. False when text has no such reading.
KHOST_API bool TryVarToInt64(const TkVariant& v, int64_t& out);
KHOST_API bool TryVarToFloat(const TkVariant& v, double& out);

// An ordered list of text lines. Text joins every line followed by CR LF; SetText splits at
// CR LF, LF or CR (a trailing break adds no empty line).
class KHOST_API TStringList : public TObject {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : FLines(lines) {}
  void Clear() { FLines.clear(); }
  void Add(std::string s) { FLines.push_back(std::move(s)); }
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int i) const { return FLines.at(static_cast<size_t>(i)); }
  std::string& operator[](int i) { return FLines.at(static_cast<size_t>(i)); }
  int IndexOf(std::string_view s) const;
  std::string Text() const;
  void SetText(std::string_view text);
  const std::vector<std::string>& Lines() const { return FLines; }
  std::vector<std::string>& Lines() { return FLines; }

 private:
  std::vector<std::string> FLines;
};

// A method reference of the event model: the handler together with the object it runs on.
// Clear() empties both; an empty event is not called.
template <class... Args>
struct TkEvent {
  TObject* Object = nullptr;
  std::function<void(Args...)> Handler;

  void Set(TObject* obj, std::function<void(Args...)> h) {
    Object = obj;
    Handler = std::move(h);
  }
  void Clear() {
    Object = nullptr;
    Handler = nullptr;
  }
  bool Assigned() const { return static_cast<bool>(Handler); }
  void operator()(Args... args) const {
    if (Handler) Handler(args...);
  }
};
using TNotifyEvent = TkEvent<TObject*>;         // (Sender)
using TkSectionEvent = TkEvent<TObject*, int>;  // (Sender, Section)
