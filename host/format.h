// Locale-dependent formatting and conversions. The default locale is Brazilian Portuguese
// (1.234,56 and dd/mm/yyyy); a host may change FormatSettings() before printing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/system.h"

struct TkFormatSettings {
  char DecimalSeparator = ',';
  char ThousandSeparator = '.';
  char DateSeparator = '/';
  // Order and width of the short date: d, m and y runs ("dd/mm/yyyy", "mm/dd/yyyy", ...).
  std::string ShortDateFormat = "dd/mm/yyyy";
};
KHOST_API TkFormatSettings& FormatSettings();

// Patterns: '0' digit always shown, '#' digit shown when significant, ',' grouping anywhere
// before the point, '.' decimal point ("#,##0.00", "0000", "00"). Rounds half away from zero;
// a negative value that rounds to zero prints without a sign.
KHOST_API std::string FormatFloat(std::string_view pattern, double value);

KHOST_API std::string IntToStr(int64_t v);
// Exactly `digits` upper-case hexadecimal digits of the value's low bits (two's complement).
KHOST_API std::string IntToHex(int64_t v, int digits);
// Whole text as a decimal integer (optional sign, surrounding blanks refused); otherwise `def`.
KHOST_API int32_t StrToIntDef(std::string_view s, int32_t def);
KHOST_API bool TryStrToInt(std::string_view s, int32_t& out);
// Strict: raises EConvertError "'<s>' não é um valor inteiro válido".
KHOST_API int32_t StrToInt(std::string_view s);
KHOST_API bool TryStrToFloat(std::string_view s, double& out);  // locale decimal separator

// Calendar: day 0 is 30/12/1899. EncodeDate raises EConvertError for a day outside the calendar.
KHOST_API bool TryEncodeDate(int year, int month, int day, TDateTime& out);
KHOST_API TDateTime EncodeDate(int year, int month, int day);
KHOST_API void DecodeDate(TDateTime d, int& year, int& month, int& day);
KHOST_API TDateTime DateOf(TDateTime d);  // drops the time of day
// Short date in the locale's format; the time of day is not shown.
KHOST_API std::string DateToStr(TDateTime d);
// Short date, plus " hh:nn:ss" when the value has a time of day.
KHOST_API std::string DateTimeToStr(TDateTime d);
// Reads a short date in the locale's format (day and month of 1 or 2 digits, year of 2 or 4).
KHOST_API bool TryStrToDate(std::string_view s, TDateTime& out);
KHOST_API TDateTime StrToDateDef(std::string_view s, TDateTime def);
KHOST_API TDateTime StrToDate(std::string_view s);  // raises EConvertError
// ISO forms used by databases and files: "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss".
KHOST_API std::string DateToIso(TDateTime d);
KHOST_API bool TryIsoToDate(std::string_view s, TDateTime& out);

// Text helpers with the runtime's semantics.
KHOST_API std::string Trim(std::string_view s);  // blanks and control characters, both ends
KHOST_API bool SameText(std::string_view a, std::string_view b);  // ASCII case ignored
KHOST_API std::string UpperCase(std::string_view s);              // ASCII only
KHOST_API std::string StringOfChar(char c, int n);
// Length and slicing in characters (UTF-8 code points), as the book's texts are measured.
KHOST_API int Utf8Length(std::string_view s);
KHOST_API std::string Utf8Copy(std::string_view s, int first, int count);  // 0-based
