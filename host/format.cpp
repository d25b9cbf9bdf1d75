/*
 * Converts numbers, dates and text to and from their printed forms. The locale-dependent functions
 * read the shared FormatSettings() object on each call, so a change to it shows in the next
 * conversion, while the integer, hexadecimal and ISO forms ignore it. A number is rounded as a
 * string of decimal digits and then trimmed, padded and grouped to fit its pattern. A date is a
 * count of days whose fraction is the time of day, and the calendar functions translate between
 * that count and year, month and day. The Try functions report bad input by returning false; the
 * strict ones call them and raise EConvertError.
 */
#include "host/format.h"

#include <charconv>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

TkFormatSettings& FormatSettings() {
  // A function-local static is built on first use, so the settings are ready even for a call made
  // during another file's static initialization.
  static TkFormatSettings settings;
  return settings;
}

namespace {

// "#,##0.00" gives minInt 1, minDec 2, maxDec 2 and group true. A '#' before the point adds
// nothing to the counts.
struct Pattern {
  int minInt = 0;
  int minDec = 0;
  int maxDec = 0;
  bool group = false;
  std::string prefix, suffix;
};

Pattern ParsePattern(std::string_view p) {
  // Only the section before the first ';' is used, for negative and zero values too.
  if (auto semi = p.find(';'); semi != std::string_view::npos) p = p.substr(0, semi);
  Pattern r;
  size_t first = p.find_first_of("0#,.");
  size_t last = p.find_last_of("0#,.");
  if (first == std::string_view::npos) {
    r.prefix = std::string(p);
    return r;
  }
  // The number spans from the first to the last placeholder, and the text around it is copied
  // literally. A point or comma in the leading text would therefore count as the start of the
  // number.
  r.prefix = std::string(p.substr(0, first));
  r.suffix = std::string(p.substr(last + 1));
  bool afterPoint = false;
  for (size_t i = first; i <= last; ++i) {
    char c = p[i];
    if (c == '.') {
      afterPoint = true;
    } else if (c == ',') {
      if (!afterPoint) r.group = true;
    } else if (c == '0') {
      if (afterPoint) {
        ++r.minDec;
        ++r.maxDec;
      } else {
        ++r.minInt;
      }
    } else if (c == '#') {
      if (afterPoint) ++r.maxDec;
    }
  }
  return r;
}

// Decimal digits of |v| rounded half away from zero to `dec` decimals, from its 15
// significant digits (the precision a double carries).
void RoundDecimal(double v, int dec, std::string& intPart, std::string& fracPart) {
  v = std::fabs(v);
  intPart.clear();
  fracPart.clear();
  // Infinity and NaN print without the exponent that the parsing below depends on, so they leave
  // here as zero digits.
  if (v == 0.0 || !std::isfinite(v)) {
    intPart = "0";
    fracPart.assign(static_cast<size_t>(dec), '0');
    return;
  }
  // Exactly what "%.14e" prints (both are correctly rounded), without the trip through stdio.
  char buf[64];
  // One byte of the buffer is held back for the terminator that the scan and atoi need.
  const auto fim = std::to_chars(buf, buf + sizeof buf - 1, v, std::chars_format::scientific, 14);
  *fim.ptr = '\0';
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  int exp10 = std::atoi(p + 1);
  int intLen = exp10 + 1;  // digits before the point
  // Count of leading digits that survive. For 1234.565 and dec 2, the digits start 1234565, intLen
  // is 4 and keep is 6; the digit at index 6 is 5, so 123456 becomes 123457 and the result is 1234
  // and 57.
  int keep = intLen + dec;
  // The value is too small to reach even the rounding digit. A keep of exactly 0 must go on,
  // because 0.005 with dec 2 still rounds up to 0.01.
  if (keep < 0) {
    intPart = "0";
    fracPart.assign(static_cast<size_t>(dec), '0');
    return;
  }
  bool roundUp = keep < static_cast<int>(digits.size()) && digits[static_cast<size_t>(keep)] >= '5';
  if (keep < static_cast<int>(digits.size())) digits.resize(static_cast<size_t>(keep));
  while (static_cast<int>(digits.size()) < keep) digits += '0';
  if (roundUp) {
    int i = static_cast<int>(digits.size()) - 1;
    for (; i >= 0; --i) {
      if (digits[static_cast<size_t>(i)] == '9') {
        digits[static_cast<size_t>(i)] = '0';
      } else {
        ++digits[static_cast<size_t>(i)];
        break;
      }
    }
    // The carry ran through every kept digit, or none was kept. 9.99 with dec 1 turns 99 into 00
    // and then 100, and the integer part grows to two digits: 10 and 0.
    if (i < 0) {
      digits.insert(digits.begin(), '1');
      ++intLen;
    }
  }
  if (intLen <= 0) {
    intPart = "0";
    fracPart = std::string(static_cast<size_t>(-intLen), '0') + digits;
  } else {
    intPart = digits.substr(0, static_cast<size_t>(intLen));
    fracPart = digits.substr(static_cast<size_t>(intLen));
  }
  fracPart.resize(static_cast<size_t>(dec), '0');
  size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double value) {
  // A print formats every amount with the same few patterns: the last one is kept parsed.
  thread_local std::string ultimo;
  thread_local Pattern analisado;
  // An empty key means nothing is cached yet, so an empty pattern is parsed again on each call.
  if (ultimo.empty() || pattern != ultimo) {
    analisado = ParsePattern(pattern);
    ultimo.assign(pattern);
  }
  const Pattern& pat = analisado;
  std::string ip, fp;
  // Rounding goes to the most decimals allowed, then optional zeros are dropped down to minDec:
  // 0.5 under "0.0##" yields 500, trimmed to 5.
  RoundDecimal(value, pat.maxDec, ip, fp);
  while (static_cast<int>(fp.size()) > pat.minDec && !fp.empty() && fp.back() == '0') fp.pop_back();
  // Judged on the rounded digits, so that -0.001 under "0.00" prints without a sign.
  bool zero = ip.find_first_not_of('0') == std::string::npos &&
              fp.find_first_not_of('0') == std::string::npos;
  // Without a '0' before the point, a zero integer part disappears: 0.5 under "#.00" prints ",50"
  // in the default locale.
  if (ip == "0" && pat.minInt == 0) ip.clear();
  while (static_cast<int>(ip.size()) < pat.minInt) ip.insert(ip.begin(), '0');
  if (pat.group && ip.size() > 3) {
    std::string g;
    int n = static_cast<int>(ip.size());
    for (int i = 0; i < n; ++i) {
      g += ip[static_cast<size_t>(i)];
      // A separator follows a digit when the digits still to come are a multiple of three: in
      // 1234567, after the 1 (six left) and the 4 (three left).
      int rest = n - i - 1;
      if (rest > 0 && rest % 3 == 0) g += FormatSettings().ThousandSeparator;
    }
    ip = g;
  }
  std::string out = pat.prefix;
  // The sign goes after the literal prefix, directly before the digits.
  if (value < 0 && !zero) out += '-';
  out += ip;
  if (!fp.empty()) {
    out += FormatSettings().DecimalSeparator;
    out += fp;
  }
  out += pat.suffix;
  return out;
}

std::string IntToStr(int64_t v) {
  return std::to_string(v);
}

std::string IntToHex(int64_t v, int digits) {
  static const char* kHex = "0123456789ABCDEF";
  // Working unsigned makes the shift bring in zeros and gives negatives their two's complement
  // digits: -1 with 4 digits is FFFF. Higher digits that do not fit are dropped.
  uint64_t u = static_cast<uint64_t>(v);
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    s[static_cast<size_t>(i)] = kHex[u & 0xF];
    u >>= 4;
  }
  return s;
}

bool TryStrToInt(std::string_view s, int32_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Refuses an empty text and a sign with no digits.
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Allows one more than the int32 maximum because the sign is applied later and "-2147483648"
    // must pass. Checking at each digit also keeps v from overflowing on long input.
    if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
  }
  if (neg) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(v);
  return true;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v))
    throw EConvertError("'" + std::string(s) + "' não é um valor inteiro válido");
  return v;
}

bool TryStrToFloat(std::string_view s, double& out) {
  std::string t(s);
  for (char& c : t) {
    // The separator is tested first, so a locale that uses '.' still works. Elsewhere a '.' is
    // refused, which stops a grouped "1.234" from being read as a fraction.
    if (c == FormatSettings().DecimalSeparator)
      c = '.';
    else if (c == '.')
      return false;
  }
  if (t.empty()) return false;
  char* end = nullptr;
  out = std::strtod(t.c_str(), &end);
  // The conversion must consume the whole text. The output has been written even when this returns
  // false.
  return end && *end == '\0';
}

// Days from the civil date, counted from 30/12/1899.
namespace {
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last, so January and February belong to
  // the previous year. For 1970-01-01 that gives year 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;  // days since 1970-01-01
}
constexpr int64_t kEpochOffset = 25569;  // 1970-01-01 on the 1899-12-30 scale
bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int DaysInMonth(int y, int m) {
  static const int k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : k[m - 1];
}
}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // The month range must be tested before DaysInMonth, which uses the month as a table index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  out = TDateTime(static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kEpochOffset));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d))
    throw EConvertError("Data inválida: " + std::to_string(day) + "/" + std::to_string(month) +
                        "/" + std::to_string(year));
  return d;
}

void DecodeDate(TDateTime d, int& year, int& month, int& day) {
  // Inverse of DaysFromCivil. Flooring, unlike truncation, keeps a value before day 0 on its own
  // day: -0.25 belongs to 29/12/1899.
  int64_t z = static_cast<int64_t>(std::floor(d.Value)) - kEpochOffset + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out leap days before dividing. Day 1460, the leap day that closes the
  // first four years, gives 1459 / 365 = 3; a plain division would give year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned dd = doy - (153 * mp + 2) / 5 + 1;
  const unsigned mm = mp < 10 ? mp + 3 : mp - 9;
  // January and February return to the calendar year they were moved out of.
  year = static_cast<int>(y + (mm <= 2));
  month = static_cast<int>(mm);
  day = static_cast<int>(dd);
}

TDateTime DateOf(TDateTime d) {
  return TDateTime(std::floor(d.Value));
}

namespace {
std::string Pad(int v, int width) {
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}
}  // namespace

std::string DateToStr(TDateTime d) {
  int y, m, dd;
  DecodeDate(d, y, m, dd);
  const std::string& f = FormatSettings().ShortDateFormat;
  std::string out;
  for (size_t i = 0; i < f.size();) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f[i])));
    // Each run of one letter is a single field, and its length sets the width: 5 March 2024 under
    // "d/m/yy" gives 5/3/24. Letter case is ignored, and other characters are copied as written.
    size_t n = 1;
    while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) == c) ++n;
    if (c == 'd')
      out += Pad(dd, n >= 2 ? 2 : 1);
    else if (c == 'm')
      out += Pad(m, n >= 2 ? 2 : 1);
    else if (c == 'y')
      out += n >= 4 ? Pad(y, 4) : Pad(y % 100, 2);
    else if (c == '/')
      out += FormatSettings().DateSeparator;
    else
      out.append(n, f[i]);
    i += n;
  }
  return out;
}

// " hh:nn:ss" of a value with a time of day, nothing for a whole day.
static std::string HoraDoDia(TDateTime d) {
  double frac = d.Value - std::floor(d.Value);
  if (frac <= 0) return {};
  // Rounds because a time such as 12:34:56 has no exact binary fraction and truncating could lose
  // a second.
  int secs = static_cast<int>(std::lround(frac * 86400.0));
  // A fraction just under midnight rounds to 86400; it is held at 23:59:59 because the date has
  // already been taken from the whole part.
  if (secs >= 86400) secs = 86399;
  return " " + Pad(secs / 3600, 2) + ":" + Pad(secs / 60 % 60, 2) + ":" + Pad(secs % 60, 2);
}

std::string DateTimeToStr(TDateTime d) {
  std::string s = DateToStr(d);
  return s + HoraDoDia(d);
}

bool TryStrToDate(std::string_view s, TDateTime& out) {
  // The whole text must be the date: a trailing time or word makes it no date at all.
  std::string t = Trim(s);
  int parts[3];
  int lens[3];
  int n = 0;
  size_t i = 0;
  while (n < 3) {
    size_t start = i;
    int v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      v = v * 10 + (t[i] - '0');
      // Bounds the run so v cannot overflow; runs of three or five digits are left to the length
      // checks below.
      if (i - start > 4) return false;
      ++i;
    }
    if (i == start) return false;
    lens[n] = static_cast<int>(i - start);
    parts[n++] = v;
    if (n < 3) {
      if (i >= t.size() || t[i] != FormatSettings().DateSeparator) return false;
      ++i;
    }
  }
  if (i != t.size()) return false;
  // Field order from the short date format.
  int di = 0, mi = 1, yi = 2, k = 0;
  char prev = 0;
  for (char c : FormatSettings().ShortDateFormat) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A run counts once, at its first letter. "mm/dd/yyyy" sets mi to 0, di to 1 and yi to 2, the
    // positions used to pick from parts.
    if ((c == 'd' || c == 'm' || c == 'y') && c != prev) {
      if (c == 'd') di = k;
      if (c == 'm') mi = k;
      if (c == 'y') yi = k;
      ++k;
    }
    prev = c;
  }
  int y = parts[yi];
  // Short years fall between 1950 and 2049: 49 becomes 2049 and 50 becomes 1950.
  if (lens[yi] <= 2)
    y += y < 50 ? 2000 : 1900;
  else if (lens[yi] != 4)
    return false;
  if (lens[di] > 2 || lens[mi] > 2) return false;
  return TryEncodeDate(y, parts[mi], parts[di], out);
}

TDateTime StrToDateDef(std::string_view s, TDateTime def) {
  TDateTime d;
  return TryStrToDate(s, d) ? d : def;
}

TDateTime StrToDate(std::string_view s) {
  TDateTime d;
  if (!TryStrToDate(s, d)) throw EConvertError("'" + std::string(s) + "' não é uma data válida");
  return d;
}

std::string DateToIso(TDateTime d) {
  int y, m, dd;
  DecodeDate(d, y, m, dd);
  std::string s = Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(dd, 2);
  return s + HoraDoDia(d);
}

bool TryIsoToDate(std::string_view s, TDateTime& out) {
  // Reads exactly len digits at pos and fails, without reading past the end, when the text is too
  // short.
  auto num = [&](size_t pos, size_t len, int& v) {
    if (pos + len > s.size()) return false;
    v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, m, d;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !num(0, 4, y) || !num(5, 2, m) ||
      !num(8, 2, d))
    return false;
  if (!TryEncodeDate(y, m, d, out)) return false;
  if (s.size() == 10) return true;
  // Seconds are optional and stay 0 for a text such as "2024-03-05 10:30".
  int hh, nn, ss = 0;
  if ((s[10] != ' ' && s[10] != 'T') || !num(11, 2, hh) || s.size() < 16 || s[13] != ':' ||
      !num(14, 2, nn))
    return false;
  if (s.size() >= 19 && s[16] == ':' && !num(17, 2, ss)) return false;
  if (hh > 23 || nn > 59 || ss > 59) return false;
  // The time is added as a fraction of a day, so 12:00 adds 0.5. The date is already in out when a
  // bad time is refused, so callers should use it only on true.
  out.Value += (hh * 3600 + nn * 60 + ss) / 86400.0;
  return true;
}

std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return std::string(s.substr(a, b - a));
}

// Compares byte by byte. The unsigned casts are required because toupper is undefined for negative
// char values, which UTF-8 bytes can be.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string StringOfChar(char c, int n) {
  return n > 0 ? std::string(static_cast<size_t>(n), c) : "";
}

int Utf8Length(std::string_view s) {
  int n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "ação" has 6 bytes and 4
  // characters.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Steps over a lead byte together with its continuation bytes, so a character is never split:
// "ação" from 1 for 2 gives "çã". A start past the end yields an empty text.
std::string Utf8Copy(std::string_view s, int first, int count) {
  size_t i = 0;
  int cp = 0;
  while (i < s.size() && cp < first) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++cp;
  }
  size_t start = i;
  int taken = 0;
  while (i < s.size() && taken < count) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++taken;
  }
  return std::string(s.substr(start, i - start));
}
